/*
 * Serves the control HTTP interface: Controller binds the acceptor on the configured host and
 * port, then a detached accept loop spawns one ControllerSession per connection. Each session
 * reads requests with header and body limits and a 30-second deadline, and answers JSON for
 * /version, /connections and /. An authorised WebSocket upgrade on /traffic is handed to a loop
 * that pushes the runtime's up and down rates once a second. Sessions register with the Runtime
 * through track when built and untrack when destroyed, and close, an override of Tracked, shuts
 * whichever stream owns the socket. The x-dev-core controller-status hook forces every plain reply
 * to a chosen status and blocks the /traffic upgrade.
 */
#include "controller.hpp"

#include "runtime.hpp"
#include "util.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace corvane::core {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr const char* kVersion = "corvane-dev-core 1.0.0";

class ControllerSession : public Tracked, public std::enable_shared_from_this<ControllerSession>
{
public:
    ControllerSession(Runtime& rt, tcp::socket socket)
        : rt_(rt)
        , stream_(std::move(socket))
    {
        id_ = rt_.track(this);
    }
    ~ControllerSession() override { rt_.untrack(id_); }

    // Setting closed_ first makes the loops in serve, traffic and the reader coroutine stop at
    // their next check. After the upgrade stream_ has been moved into ws_, so the socket is closed
    // through ws_; closing it aborts pending reads and writes, and cancelling ticker_ wakes the
    // one-second wait.
    void close() override
    {
        closed_ = true;
        error_code ec;
        if (ws_)
            beast::get_lowest_layer(*ws_).socket().close(ec);
        else
            stream_.socket().close(ec);
        if (ticker_)
            ticker_->cancel();
    }

    // Holding self keeps the session alive across every suspension of this coroutine.
    task<void> serve()
    {
        auto self = shared_from_this();
        // The buffer outlives each parser, so bytes read past one request carry into the next on a
        // keep-alive connection.
        beast::flat_buffer buffer;
        while (!closed_) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(16 * 1024);
            parser.body_limit(64 * 1024);
            // The deadline is reset per request, so an idle keep-alive connection is dropped 30
            // seconds after its last reply.
            stream_.expires_after(kRequestTimeout);
            error_code ec;
            co_await http::async_read(stream_, buffer, parser, no_throw(ec));
            if (ec || closed_) {
                // A malformed or oversized request gets one 400 reply with keep-alive off; a clean
                // end of stream, an aborted read or a close() ends the session without a reply.
                if (ec && ec != http::error::end_of_stream && ec != asio::error::operation_aborted && !closed_) {
                    http::response<http::string_body> res{http::status::bad_request, 11};
                    res.set(http::field::content_type, "application/json");
                    res.body() = R"({"message":"Bad Request"})";
                    res.keep_alive(false);
                    res.prepare_payload();
                    co_await http::async_write(stream_, res, no_throw(ec));
                }
                break;
            }
            auto req = parser.release();
            // The upgrade is taken only when the path, the secret and the absence of a
            // controller-status hook all allow it; otherwise answer replies with the forced
            // status, 401, or the 400 hint.
            if (websocket::is_upgrade(req) && pathOf(req) == "/traffic" && authorised(req) &&
                !rt_.config().hooks.controllerStatus) {
                // traffic owns the connection from here and calls close() at its end, so serve
                // returns without the shutdown below.
                co_await traffic(std::move(req));
                co_return;
            }
            auto res = answer(req);
            co_await http::async_write(stream_, res, no_throw(ec));
            if (ec || !res.keep_alive())
                break;
        }
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

private:
    // Drops the query, e.g. "/connections?x=1" gives "/connections".
    static std::string pathOf(const http::request<http::string_body>& req)
    {
        std::string target(req.target());
        return target.substr(0, target.find('?'));
    }

    // With no secret every request passes; otherwise the Authorization header must equal "Bearer "
    // followed by the secret, compared with equalConstantTime.
    bool authorised(const http::request<http::string_body>& req) const
    {
        const std::string& secret = rt_.config().secret;
        if (secret.empty())
            return true;
        auto it = req.find(http::field::authorization);
        if (it == req.end())
            return false;
        return equalConstantTime(std::string(it->value()), "Bearer " + secret);
    }

    http::response<http::string_body> answer(const http::request<http::string_body>& req)
    {
        auto make = [&](http::status status, const nlohmann::json& body) {
            http::response<http::string_body> res{status, req.version()};
            res.set(http::field::content_type, "application/json");
            res.body() = body.dump();
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            return res;
        };
        // The forced status is checked before authorisation, so it is returned even to requests
        // that lack the secret.
        if (auto forced = rt_.config().hooks.controllerStatus)
            return make(static_cast<http::status>(*forced),
                        {{"message", "status set by x-dev-core controller-status"}});
        if (!authorised(req))
            return make(http::status::unauthorized, {{"message", "Unauthorized"}});
        const std::string path = pathOf(req);
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return make(http::status::method_not_allowed, {{"message", "Method Not Allowed"}});
        if (path == "/version")
            return make(http::status::ok, {{"version", kVersion}, {"meta", false}});
        if (path == "/connections")
            return make(http::status::ok, rt_.connectionsJson());
        if (path == "/traffic")
            return make(http::status::bad_request, {{"message", "/traffic is a WebSocket: send an upgrade request"}});
        if (path == "/")
            return make(http::status::ok, {{"hello", "corvane-dev-core"}});
        return make(http::status::not_found, {{"message", "Not Found"}});
    }

    // Sends {"up": n, "down": n} (bytes in the last second) once a second
    // until the peer goes away or the runtime stops.
    task<void> traffic(http::request<http::string_body> req)
    {
        auto self = shared_from_this();
        // The HTTP deadline is removed before the move so it cannot close the WebSocket; the
        // suggested server timeouts take over.
        stream_.expires_never();
        ws_.emplace(std::move(stream_));
        ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        error_code ec;
        co_await ws_->async_accept(req, no_throw(ec));
        if (ec || closed_)
            co_return;
        ws_->text(true);
        // The ticker exists only after a successful accept, which is why close() checks for it.
        ticker_.emplace(rt_.io());
        // Reading keeps control frames (ping, close) answered.
        asio::co_spawn(
            rt_.io(),
            [self]() -> task<void> {
                beast::flat_buffer discard;
                error_code ec;
                while (!self->closed_) {
                    co_await self->ws_->async_read(discard, no_throw(ec));
                    if (ec)
                        break;
                    discard.clear();
                }
                self->close();
            },
            asio::detached);
        // Deadlines advance from a fixed start by whole seconds, not from the end of each write,
        // so slow writes do not make the messages drift.
        auto next = clock::now();
        while (!closed_) {
            const std::string msg = nlohmann::json{{"up", rt_.upRate()}, {"down", rt_.downRate()}}.dump();
            co_await ws_->async_write(asio::buffer(msg), no_throw(ec));
            if (ec || closed_)
                break;
            next += std::chrono::seconds(1);
            ticker_->expires_at(next);
            co_await ticker_->async_wait(no_throw(ec));
        }
        close();
    }

    Runtime& rt_;
    beast::tcp_stream stream_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    std::optional<asio::steady_timer> ticker_;
    uint64_t id_ = 0;
    bool closed_ = false;
};

} // namespace

Controller::Controller(Runtime& rt)
    : rt_(rt)
    , acceptor_(rt.io())
{
}

Controller::~Controller() = default;

std::string Controller::start()
{
    const auto& cfg = rt_.config();
    const std::string where = "controller on " + cfg.controllerHost + ":" + std::to_string(cfg.controllerPort);
    error_code ec;
    tcp::endpoint ep(asio::ip::make_address(cfg.controllerHost, ec), cfg.controllerPort);
    if (!ec)
        acceptor_.open(ep.protocol(), ec);
    if (!ec)
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(ep, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return "cannot start " + where + ": " + ec.message();
    rt_.log().info("listening: " + where);
    asio::co_spawn(rt_.io(), acceptLoop(), asio::detached);
    return {};
}

void Controller::close()
{
    error_code ec;
    acceptor_.close(ec);
}

task<void> Controller::acceptLoop()
{
    while (acceptor_.is_open() && !rt_.stopping()) {
        error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(no_throw(ec));
        if (ec || rt_.stopping()) {
            // Aborted and bad-descriptor errors come from the acceptor being closed; these and a
            // stopping runtime end the loop.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || rt_.stopping())
                break;
            // Out of descriptors and similar: wait a little rather than spin.
            asio::steady_timer backoff(rt_.io(), milliseconds(100));
            co_await backoff.async_wait(no_throw(ec));
            continue;
        }
        auto session = std::make_shared<ControllerSession>(rt_, std::move(socket));
        asio::co_spawn(
            rt_.io(), [session]() { return session->serve(); }, asio::detached);
    }
}

} // namespace corvane::core
