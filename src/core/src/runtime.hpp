// One run of the core: the event loop, the listeners, the controller, the
// live connections and the byte counters. Everything except requestStop()
// runs on the thread that called run().
#pragma once

#include "config.hpp"
#include "log.hpp"
#include "net.hpp"
#include "rules.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvane::core {

// Something the runtime closes when it stops (proxy and controller
// connections).
class Tracked
{
public:
    virtual ~Tracked() = default;
    virtual void close() = 0;
    // Adds an entry to the controller's "connections" list; false when the
    // object is not a proxied connection.
    virtual bool describe(nlohmann::json& out) const;
};

// Lets a background name lookup hand its answer back only while the event
// loop still exists.
struct LoopGate
{
    std::mutex mutex;
    bool open = true;
};

// Thrown by the "panic" fault hooks; surfaces as a null result.
struct CorePanic : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class Runtime
{
public:
    Runtime(CoreConfig config, Logger& log, std::string workDir);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs until stopped. Returns "" for a normal stop, otherwise the failure
    // text. Throws CorePanic for the panic hooks. With handleSignals, SIGTERM
    // and SIGINT request a stop.
    std::string run(bool handleSignals);

    // Safe from any thread, also before run() has started.
    void requestStop();

    asio::io_context& io() { return *io_; }
    const CoreConfig& config() const { return config_; }
    const Router& router() const { return router_; }
    // The protocol behind a leaf outbound of the configuration.
    class Outbound& outbound(const OutboundConfig& ob) { return *outbounds_.at(&ob); }
    Logger& log() { return log_; }
    const std::shared_ptr<LoopGate>& gate() const { return gate_; }

    uint64_t track(Tracked* t);
    void untrack(uint64_t id);
    void addTraffic(uint64_t up, uint64_t down)
    {
        uploadTotal_ += up;
        downloadTotal_ += down;
    }
    uint64_t uploadTotal() const { return uploadTotal_; }
    uint64_t downloadTotal() const { return downloadTotal_; }
    uint64_t upRate() const { return upRate_; }
    uint64_t downRate() const { return downRate_; }
    nlohmann::json connectionsJson() const;
    bool stopping() const { return stopped_; }

private:
    std::string listen(const InboundConfig& in);
    task<void> acceptLoop(tcp::acceptor& acceptor, const InboundConfig& in);
    task<void> trafficTicker();
    void stopNow(std::string text);

    std::string makeOutbounds();

    CoreConfig config_;
    Logger& log_;
    // Before io_: relays and streams on the loop refer to them until it goes.
    std::unordered_map<const OutboundConfig*, std::unique_ptr<class Outbound>> outbounds_;
    std::string workDir_;
    Router router_;
    std::optional<asio::io_context> io_;
    std::shared_ptr<LoopGate> gate_ = std::make_shared<LoopGate>();
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    std::unique_ptr<class Controller> controller_;
    std::vector<std::unique_ptr<asio::steady_timer>> timers_;
    std::optional<asio::signal_set> signals_;
    std::unordered_map<uint64_t, Tracked*> tracked_;
    uint64_t nextId_ = 1;
    uint64_t uploadTotal_ = 0, downloadTotal_ = 0;
    uint64_t upRate_ = 0, downRate_ = 0;
    bool stopped_ = false;
    std::string stopText_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
};

// Starts a proxied connection on an accepted socket.
void startProxySession(Runtime& rt, tcp::socket socket, const InboundConfig& in);

} // namespace corvane::core
