// Benchmarks of the development core on loopback:
//  - Transfer/direct|connect|socks5: 1 GiB written to a sink, directly and
//    through the mixed port (HTTP CONNECT, SOCKS5); compare bytes_per_second.
//  - ShortConnections: SOCKS5 connect, one request, one answer, close.
//  - IdleConnectionMemory: resident memory of a clash-rs process per idle
//    tunnel (counter bytes_per_connection).
//  - ShutdownLatency: clash_shutdown until clash_start has returned, with
//    100 open tunnels.
#include "bench_net.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// A non-null string returned by clash_start is released with clash_free_string. clash_start keeps
// running until clash_shutdown is called, so it runs on a thread of its own.
char* clash_start(const char*, const char*, const char*, int32_t);
int32_t clash_shutdown();
void clash_free_string(char*);
}

extern char** environ;

namespace {

// 1 GiB; with 256 KiB chunks a transfer is exactly 4096 writes.
constexpr std::size_t kTransferBytes = 1ull << 30;

std::string configFor(uint16_t mixed, uint16_t controller)
{
    return "{\"mixed-port\":" + std::to_string(mixed) +
           ",\"external-controller\":\"127.0.0.1:" + std::to_string(controller) + "\",\"rules\":[\"MATCH,DIRECT\"]}";
}

// The in-process core for one benchmark.
class InProcessCore
{
public:
    // mixed_ is declared before config_, so it is initialised first and the config can use it.
    // config_ is filled before the thread starts, because the thread reads it.
    InProcessCore()
        : mixed_(freePort())
    {
        config_ = configFor(mixed_, freePort());
        thread_ = std::thread([this] {
            if (char* r = clash_start(config_.c_str(), nullptr, nullptr, 1))
                clash_free_string(r);
        });
        // waitListening polls for about 5 s at most; throwing here fails the benchmark's setup.
        if (!waitListening(mixed_))
            throw std::runtime_error("core did not start");
    }
    // Shutdown has to come first: clash_start returns only after it, so join would otherwise wait
    // forever. config_ outlives the thread because join finishes before members are destroyed.
    ~InProcessCore()
    {
        clash_shutdown();
        thread_.join();
    }
    uint16_t mixed() const { return mixed_; }

private:
    uint16_t mixed_;
    std::string config_;
    std::thread thread_;
};

// Reads the reply one byte at a time up to the blank line, so no byte past the headers is taken
// from the tunnel. It succeeds only on a status line starting with HTTP/1.1 200.
bool httpConnect(int fd, uint16_t port)
{
    const std::string req = "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n\r\n";
    if (!writeAll(fd, req.data(), req.size()))
        return false;
    std::string in;
    char c;
    while (in.find("\r\n\r\n") == std::string::npos && readN(fd, &c, 1))
        in += c;
    return in.rfind("HTTP/1.1 200", 0) == 0;
}

// Mode 0 connects to the sink directly; modes 1 and 2 go through the core's mixed port, and only
// they start the in-process core.
void Transfer(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0)); // 0 direct, 1 CONNECT, 2 SOCKS5
    Server sink(Server::Mode::Sink);
    std::unique_ptr<InProcessCore> core;
    if (mode != 0)
        core = std::make_unique<InProcessCore>();
    std::vector<char> chunk(256 * 1024, 'x');
    for (auto _ : state) {
        int fd = connectLoopback(mode == 0 ? sink.port() : core->mixed());
        bool ok = fd >= 0;
        if (ok && mode == 1)
            ok = httpConnect(fd, sink.port());
        if (ok && mode == 2)
            ok = socks5Connect(fd, sink.port());
        for (std::size_t sent = 0; ok && sent < kTransferBytes; sent += chunk.size())
            ok = writeAll(fd, chunk.data(), chunk.size());
        ::shutdown(fd, SHUT_WR);
        uint64_t received = 0;
        // The sink writes the count as a raw 8-byte integer in host order, and both ends are in
        // this process, so the bytes compare directly.
        ok = ok && readN(fd, reinterpret_cast<char*>(&received), sizeof received) && received == kTransferBytes;
        ::close(fd);
        if (!ok) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes));
    state.SetLabel(mode == 0 ? "direct" : mode == 1 ? "HTTP CONNECT" : "SOCKS5");
}
// Each mode runs five repetitions of a single 1 GiB transfer, and only the aggregates are
// reported.
BENCHMARK(Transfer)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Every iteration is a fresh TCP connection to the mixed port, a SOCKS5 CONNECT to the answer
// server and a one-byte round trip. Items processed is the number of connections.
void ShortConnections(benchmark::State& state)
{
    Server answer(Server::Mode::Answer);
    InProcessCore core;
    for (auto _ : state) {
        int fd = connectLoopback(core.mixed());
        char b = 'q';
        bool ok = fd >= 0 && socks5Connect(fd, answer.port()) && writeAll(fd, &b, 1) && readN(fd, &b, 1);
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("connection failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ShortConnections)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void ShutdownLatency(benchmark::State& state)
{
    Server hold(Server::Mode::Hold);
    // Timing is paused while the core starts and 100 tunnels to the hold server open. It resumes
    // just before the scope ends, so the destructor and the closing loop below are what get timed.
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<int> fds;
        {
            InProcessCore core;
            for (int i = 0; i < 100; ++i) {
                int fd = connectLoopback(core.mixed());
                socks5Connect(fd, hold.port());
                fds.push_back(fd);
            }
            state.ResumeTiming();
        } // ~InProcessCore: clash_shutdown, then join the clash_start thread
        for (int fd : fds)
            ::close(fd);
    }
}
BENCHMARK(ShutdownLatency)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Parses the VmRSS line: "VmRSS:   20480 kB" gives 20480 × 1024 = 20971520 bytes. It returns -1
// when the line or the file is missing, for example after the process has exited. Linux only.
long residentBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    return -1;
}

// Runs the core as a separate clash-rs process, so the resident size belongs to the core alone and
// not to this benchmark.
void IdleConnectionMemory(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Server hold(Server::Mode::Hold);
    const uint16_t mixed = freePort();
    const std::string config = configFor(mixed, freePort());
    const std::string path = "/tmp/bench-core-" + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << config;
    // CORE_BIN_DIR comes from the build, and the config is handed over as a file through -c.
    const std::string exe = CORE_BIN_DIR "/clash-rs";
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("-c"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0 || !waitListening(mixed)) {
        state.SkipWithError("clash-rs did not start");
        return;
    }
    double perConnection = 0;
    for (auto _ : state) {
        // Warm up the core with a few connections first, then measure.
        std::vector<int> fds;
        // 16 tunnels are opened before the first sample, so the core's first-use allocations are
        // not counted per connection.
        for (int i = 0; i < 16; ++i) {
            int fd = connectLoopback(mixed);
            socks5Connect(fd, hold.port());
            fds.push_back(fd);
        }
        const long before = residentBytes(pid);
        for (int i = 0; i < count; ++i) {
            int fd = connectLoopback(mixed);
            if (fd < 0 || !socks5Connect(fd, hold.port())) {
                state.SkipWithError("tunnel failed");
                break;
            }
            fds.push_back(fd);
        }
        const long after = residentBytes(pid);
        // For example, 2000 tunnels raising RSS by 40 MiB give 41943040 / 2000 ≈ 20972 bytes per
        // connection.
        perConnection = static_cast<double>(after - before) / count;
        for (int fd : fds)
            ::close(fd);
    }
    state.counters["bytes_per_connection"] = perConnection;
    ::kill(pid, SIGTERM);
    // After SIGTERM, waitpid reaps the child before the temporary config is removed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::remove(path.c_str());
}
BENCHMARK(IdleConnectionMemory)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
