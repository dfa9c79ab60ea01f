// Our core against the reference Shadowsocks client, in one run, through the
// same local ss-server with the same method:
//  - Transfer/<client>/<method>: 1 GiB through SOCKS5 to a loopback sink;
//    compare bytes_per_second (aim: ours >= 1.0 x ss-local).
//  - FirstByte/<client>: a new SOCKS5 connection, one byte there and back;
//    time per connection (aim: ours no slower).
// Needs Debian's shadowsocks-libev (ss-server, ss-local); skipped without.
#include "bench_net.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

extern char** environ;

namespace {

// Indexed by the second benchmark argument, 0 to 2.
constexpr std::size_t kTransferBytes = 1ull << 30;
const char* const kMethods[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};
const char* const kPassword = "bench-password";

bool exists(const std::string& path)
{
    // True only if the path exists and this process may execute it.
    return ::access(path.c_str(), X_OK) == 0;
}

// A child process, ended with SIGTERM when it goes out of scope.
class Child
{
public:
    // argv points into args, which stays alive until posix_spawn returns. posix_spawn does not
    // search PATH, so argv[0] must be a full path. On failure pid_ stays 0 and the destructor does
    // nothing.
    explicit Child(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
    }
    ~Child()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child, so it has exited and its sockets are closed before the next
        // setup starts.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

struct Setup
{
    std::unique_ptr<Child> server, client;
    uint16_t socksPort = 0;
    std::string configPath;

    // The client stops before the server it talks to. The config file is removed only after
    // clash-rs has exited; configPath stays empty for ss-local.
    ~Setup()
    {
        client.reset();
        server.reset();
        if (!configPath.empty())
            std::remove(configPath.c_str());
    }

    // Starts ss-server and the client (0: our clash-rs, 1: ss-local).
    bool start(int which, const char* method)
    {
        // Both binaries are required for either client, because the server side is always
        // ss-server; without them the caller skips the benchmark.
        if (!exists("/usr/bin/ss-server") || !exists("/usr/bin/ss-local"))
            return false;
        const uint16_t serverPort = freePort();
        server = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/ss-server", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-k", kPassword, "-m", method});
        if (!waitListening(serverPort))
            return false;
        socksPort = freePort();
        if (which == 1) {
            client = std::make_unique<Child>(std::vector<std::string>{
                "/usr/bin/ss-local", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-l",
                std::to_string(socksPort), "-b", "127.0.0.1", "-k", kPassword, "-m", method});
        } else {
            configPath = "/tmp/bench-core-ss-" + std::to_string(::getpid()) + ".json";
            // Gives clash-rs one ss proxy pointing at the local ss-server with the same cipher and
            // password, and MATCH,ss sends all traffic through it. The mixed port is the SOCKS5
            // port the benchmark connects to.
            std::ofstream(configPath) << "{\"mixed-port\":" << socksPort
                                      << ",\"external-controller\":\"127.0.0.1:" << freePort()
                                      << "\",\"proxies\":[{\"name\":\"ss\",\"type\":\"ss\",\"server\":\"127.0.0.1\","
                                         "\"port\":"
                                      << serverPort << ",\"cipher\":\"" << method << "\",\"password\":\"" << kPassword
                                      << "\"}],\"rules\":[\"MATCH,ss\"]}";
            client = std::make_unique<Child>(std::vector<std::string>{CORE_BIN_DIR "/clash-rs", "-c", configPath});
        }
        // Ready only when the client process started and its SOCKS port accepts a connection.
        return client->started() && waitListening(socksPort);
    }
};

const char* clientName(int which)
{
    return which == 0 ? "corvane core" : "ss-local";
}

void Transfer(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const char* method = kMethods[state.range(1)];
    Setup setup;
    if (!setup.start(which, method)) {
        state.SkipWithError("ss-server / ss-local / clash-rs not available");
        return;
    }
    // The sink expects 1 GiB because this path does not pass a half-close on. So, unlike
    // bench_core's Transfer, there is no shutdown(SHUT_WR) here, and the sink replies once the
    // full amount has arrived.
    Server sink(Server::Mode::Sink, kTransferBytes);
    std::vector<char> chunk(256 * 1024, 'x');
    for (auto _ : state) {
        int fd = connectLoopback(setup.socksPort);
        bool ok = fd >= 0 && socks5Connect(fd, sink.port());
        for (std::size_t sent = 0; ok && sent < kTransferBytes; sent += chunk.size())
            ok = writeAll(fd, chunk.data(), chunk.size());
        uint64_t received = 0;
        ok = ok && readN(fd, reinterpret_cast<char*>(&received), sizeof received) && received == kTransferBytes;
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes));
    state.SetLabel(std::string(clientName(which)) + " " + method);
}
// {0, 1} × {0, 1, 2} gives six cases. For example, arguments (1, 2) run ss-local with
// chacha20-ietf-poly1305, labelled "ss-local chacha20-ietf-poly1305".
BENCHMARK(Transfer)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Both clients use aes-256-gcm. Each iteration opens a new SOCKS5 connection and sends one byte
// there and back, so the time per iteration is the per-connection cost.
void FirstByte(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    Setup setup;
    if (!setup.start(which, "aes-256-gcm")) {
        state.SkipWithError("ss-server / ss-local / clash-rs not available");
        return;
    }
    Server answer(Server::Mode::Answer);
    for (auto _ : state) {
        int fd = connectLoopback(setup.socksPort);
        char b = 'q';
        const bool ok = fd >= 0 && socks5Connect(fd, answer.port()) && writeAll(fd, &b, 1) && readN(fd, &b, 1);
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("connection failed");
            break;
        }
    }
    state.SetLabel(clientName(which));
}
// Each client runs for at least 2 s, and times are reported in microseconds.
BENCHMARK(FirstByte)->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
