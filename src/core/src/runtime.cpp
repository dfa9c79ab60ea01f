/*
 * Runs the core on a single-threaded asio loop. run() starts things in order (fault hooks, router,
 * outbound protocols, listeners, controller, timers, signals, traffic ticker) and returns the
 * first error text. It then blocks in io_->run() until stopNow() stops the loop. stopNow() closes
 * the listeners, controller, timers, signals and each tracked connection, once, and keeps the stop
 * text that run() returns. Connections register through track()/untrack(), and the byte totals
 * feed a per-second rate.
 */
#include "runtime.hpp"

#include "controller.hpp"
#include "outbound.hpp"

#include <nlohmann/json.hpp>

#include <csignal>

namespace corvane::core {

// By default, objects stay out of the controller's connections list.
bool Tracked::describe(nlohmann::json&) const
{
    return false;
}

Runtime::Runtime(CoreConfig config, Logger& log, std::string workDir)
    : config_(std::move(config))
    , log_(log)
    , workDir_(std::move(workDir))
{
    // Concurrency hint 1: one thread runs the loop.
    io_.emplace(1);
}

Runtime::~Runtime()
{
    {
        // Closed under the gate's mutex, so any code that takes that mutex and checks open sees
        // false before the loop is destroyed.
        std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    // I/O objects go before the loop; connections still held by suspended
    // coroutines are released when the loop is destroyed.
    signals_.reset();
    timers_.clear();
    controller_.reset();
    acceptors_.clear();
    io_.reset();
}

uint64_t Runtime::track(Tracked* t)
{
    // Ids start at 1 and only grow, so a removed id is not reused within a run.
    const uint64_t id = nextId_++;
    tracked_.emplace(id, t);
    return id;
}

void Runtime::untrack(uint64_t id)
{
    tracked_.erase(id);
}

nlohmann::json Runtime::connectionsJson() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, t] : tracked_) {
        nlohmann::json entry;
        if (t->describe(entry))
            list.push_back(std::move(entry));
    }
    // Totals are cumulative, and memory is always reported as 0.
    return {{"downloadTotal", downloadTotal_},
            {"uploadTotal", uploadTotal_},
            {"connections", std::move(list)},
            {"memory", 0}};
}

void Runtime::requestStop()
{
    // With this hook the request is dropped, not remembered.
    if (config_.hooks.ignoreShutdown) {
        log_.warn("shutdown requested and ignored (x-dev-core ignore-shutdown)");
        return;
    }
    // The flag covers a call made before run() has entered the loop, which checks it. The post
    // puts stopNow on the loop thread.
    stopRequested_ = true;
    asio::post(*io_, [this] { stopNow({}); });
}

void Runtime::stopNow(std::string text)
{
    // Repeat calls do nothing, so the first stop text is kept.
    if (stopped_)
        return;
    stopped_ = true;
    stopText_ = std::move(text);
    error_code ec;
    for (auto& a : acceptors_)
        a->close(ec);
    if (controller_)
        controller_->close();
    for (auto& t : timers_)
        t->cancel();
    if (signals_)
        signals_->cancel(ec);
    // close() may untrack, so walk a copy.
    std::vector<Tracked*> open;
    for (const auto& [id, t] : tracked_)
        open.push_back(t);
    for (auto* t : open)
        t->close();
    // Makes io_->run() return even with handlers still pending.
    io_->stop();
}

std::string Runtime::listen(const InboundConfig& in)
{
    const char* kind = in.kind == InboundConfig::Kind::Mixed  ? "mixed"
                       : in.kind == InboundConfig::Kind::Http ? "http"
                                                              : "socks";
    const std::string where = std::string(kind) + " inbound on " + in.listen + ":" + std::to_string(in.port);
    error_code ec;
    // An address parse error stays in ec, so the later steps are skipped and the first failure is
    // reported.
    tcp::endpoint ep(asio::ip::make_address(in.listen, ec), in.port);
    auto acceptor = std::make_unique<tcp::acceptor>(*io_);
    if (!ec)
        acceptor->open(ep.protocol(), ec);
    if (!ec)
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(ep, ec);
    if (!ec)
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return "cannot start " + where + ": " + ec.message();
    log_.info(std::string("listening: ") + where + (in.users.empty() ? "" : " (authentication required)"));
    acceptors_.push_back(std::move(acceptor));
    // The coroutine holds a reference to the acceptor. The unique_ptr keeps its address stable as
    // acceptors_ grows.
    asio::co_spawn(*io_, acceptLoop(*acceptors_.back(), in), asio::detached);
    return {};
}

task<void> Runtime::acceptLoop(tcp::acceptor& acceptor, const InboundConfig& in)
{
    asio::steady_timer backoff(*io_);
    while (!stopped_) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(no_throw(ec));
        // stopNow closes the acceptor, so a wake-up after the stop exits here.
        if (stopped_)
            break;
        if (ec) {
            // These errors come from the acceptor being closed.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                break;
            // Out of descriptors and similar: wait a little rather than spin.
            log_.warn("accept failed: " + ec.message());
            backoff.expires_after(milliseconds(100));
            co_await backoff.async_wait(no_throw(ec));
            continue;
        }
        // Not awaited, so accepting resumes at once.
        startProxySession(*this, std::move(socket), in);
    }
}

task<void> Runtime::trafficTicker()
{
    asio::steady_timer timer(*io_);
    uint64_t lastUp = uploadTotal_, lastDown = downloadTotal_;
    // Absolute deadlines, each one second after the last, so slow wake-ups do not add drift.
    // Example: upload totals of 5000 and then 7000 give an upRate_ of 2000.
    auto next = clock::now();
    while (!stopped_) {
        next += std::chrono::seconds(1);
        timer.expires_at(next);
        error_code ec;
        co_await timer.async_wait(no_throw(ec));
        if (ec || stopped_)
            break;
        upRate_ = uploadTotal_ - lastUp;
        downRate_ = downloadTotal_ - lastDown;
        lastUp = uploadTotal_;
        lastDown = downloadTotal_;
    }
}

std::string Runtime::makeOutbounds()
{
    try {
        // Select and reject have no protocol object. Entries are keyed by the address of the
        // config entry, which config_ keeps in place.
        for (const auto& ob : config_.outbounds)
            if (ob.kind != OutboundConfig::Kind::Select && ob.kind != OutboundConfig::Kind::Reject)
                outbounds_.emplace(&ob, makeOutbound(*this, ob));
    } catch (const std::runtime_error& e) {
        // Only runtime_error is turned into a text; other exceptions leave run().
        return std::string("cannot start: ") + e.what();
    }
    return {};
}

std::string Runtime::run(bool handleSignals)
{
    const auto& hooks = config_.hooks;
    log_.info("core starting (" + config_.dialect + " configuration)");
    if (config_.tunRequested)
        log_.info("tun requested by the configuration: the development core creates no device and serves the mixed "
                  "port only");
    if (hooks.panic)
        throw CorePanic("x-dev-core panic");
    if (hooks.failStart) {
        log_.error("start failed (x-dev-core fail-start): " + *hooks.failStart);
        return *hooks.failStart;
    }
    // The router loads before any listener opens, so route() is ready for the first connection.
    if (std::string err = router_.init(config_, workDir_); !err.empty()) {
        log_.error(err);
        return err;
    }
    if (std::string err = makeOutbounds(); !err.empty()) {
        log_.error(err);
        return err;
    }
    for (const auto& in : config_.inbounds) {
        if (std::string err = listen(in); !err.empty()) {
            log_.error(err);
            return err;
        }
    }
    controller_ = std::make_unique<Controller>(*this);
    // Each timer is kept in timers_ so stopNow can cancel it. A cancelled wait has an error, so
    // fire is skipped.
    auto addTimer = [this](int64_t ms, std::function<void()> fire) {
        timers_.push_back(std::make_unique<asio::steady_timer>(*io_, milliseconds(ms)));
        timers_.back()->async_wait([fire = std::move(fire)](const error_code& ec) {
            if (!ec)
                fire();
        });
    };
    if (hooks.controllerDelayMs > 0) {
        log_.info("controller start delayed by " + std::to_string(hooks.controllerDelayMs) +
                  " ms (x-dev-core controller-delay-ms)");
        // Delayed start: a failure then stops the core with that text, since run() has already
        // passed its returns.
        addTimer(hooks.controllerDelayMs, [this] {
            if (std::string err = controller_->start(); !err.empty()) {
                log_.error(err);
                stopNow(err);
            }
        });
    } else if (std::string err = controller_->start(); !err.empty()) {
        log_.error(err);
        return err;
    }
    if (hooks.stopAfterMs)
        addTimer(*hooks.stopAfterMs, [this] {
            log_.info("stopping by itself (x-dev-core stop-after-ms)");
            stopNow(config_.hooks.stopText);
        });
    if (hooks.panicAfterMs)
        addTimer(*hooks.panicAfterMs, [] { throw CorePanic("x-dev-core panic-after-ms"); });
    if (handleSignals) {
        signals_.emplace(*io_, SIGTERM, SIGINT);
        // The wait is not re-armed, so only the first signal is acted on.
        signals_->async_wait([this](const error_code& ec, int sig) {
            if (ec)
                return;
            log_.info("signal " + std::to_string(sig) + " received");
            if (config_.hooks.ignoreShutdown)
                log_.warn("shutdown ignored (x-dev-core ignore-shutdown)");
            else
                stopNow({});
        });
    }
    asio::co_spawn(*io_, trafficTicker(), asio::detached);
    log_.info("core running; controller at " + config_.controllerHost + ":" + std::to_string(config_.controllerPort) +
              (config_.secret.empty() ? "" : " (secret required)"));

    running_ = true;
    // Handles a requestStop made before the loop ran. stopNow stops the loop, so io_->run() below
    // returns at once, and the posted stopNow later finds stopped_ set.
    if (stopRequested_ && !config_.hooks.ignoreShutdown)
        stopNow({});
    io_->run();
    // The loop can also return once it runs out of work; this still closes everything.
    if (!stopped_)
        stopNow({});
    log_.info(stopText_.empty() ? "core stopped" : "core stopped: " + stopText_);
    return stopText_;
}

} // namespace corvane::core
