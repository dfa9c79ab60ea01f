// One connection on an inbound: the HTTP proxy or SOCKS5 handshake, the
// routing decision, the dial and then the byte relay with idle time-out.
#include "outbound.hpp"
#include "runtime.hpp"
#include "udp_association.hpp"
#include "util.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corvane::core {

namespace {

// Cap on the bytes buffered before relaying starts: fill stops reading once buf_ holds this much,
// and http() answers 431 when the header block has not ended by then.
constexpr std::size_t kMaxHandshakeBytes = 64 * 1024;
// Read buffer for each plain-socket pump. On Linux a read that fills it whole hands that direction
// to splicePump, and a wait that follows a read of under a quarter of it (32 KiB) frees it.
constexpr std::size_t kRelayBuffer = 128 * 1024;
// Encrypted streams: large enough for a few protocol chunks per write.
constexpr std::size_t kStreamBuffer = 64 * 1024;

// Kept alive only by shared_ptrs captured in the coroutines that start() and relay spawn, so the
// session lives until each of them returns. Tracked lets the runtime list it through describe and
// end it through close.
class ProxySession : public Tracked, public std::enable_shared_from_this<ProxySession>
{
public:
    // remote_ starts unconnected on the runtime's io context and is handed to the outbound's dial.
    // The peer endpoint is read once here so that logs and describe can still name it after the
    // sockets close.
    ProxySession(Runtime& rt, tcp::socket client, const InboundConfig& in)
        : rt_(rt)
        , in_(in)
        , client_(std::move(client))
        , remote_(rt.io())
        , watchdog_(rt.io())
        , started_(std::chrono::system_clock::now())
    {
        // The id returned here is the one the destructor hands back to untrack and the one
        // describe reports.
        id_ = rt_.track(this);
        error_code ec;
        // If the peer endpoint cannot be read, source_ stays default-constructed and the session
        // still proceeds.
        auto peer = client_.remote_endpoint(ec);
        if (!ec)
            source_ = peer;
    }

    ~ProxySession() override { rt_.untrack(id_); }

    // The handshake deadline is set before the watchdog is spawned, so its first wait already has
    // a deadline. watch and handshake then run side by side on the io context, each holding a
    // shared_ptr.
    void start()
    {
        touch(rt_.config().hooks.handshakeTimeoutMs);
        auto self = shared_from_this();
        asio::co_spawn(
            rt_.io(), [self]() { return self->watch(); }, asio::detached);
        asio::co_spawn(
            rt_.io(), [self]() { return self->handshake(); }, asio::detached);
    }

    // Only the first call acts. It closes both sockets, cancels the watchdog and closes any UDP
    // association; pending reads and writes in the coroutines then finish with errors, and their
    // loops see closed_ and stop.
    void close() override
    {
        if (closed_)
            return;
        closed_ = true;
        error_code ec;
        client_.close(ec);
        remote_.close(ec);
        watchdog_.cancel();
        if (udp_)
            udp_->close();
    }

    // Returns false until relaying begins, so connections still in their handshake are not listed.
    // The id and ports are reported as strings, byte counts as numbers, and the start time as
    // milliseconds since the epoch.
    bool describe(nlohmann::json& out) const override
    {
        if (!relaying_)
            return false;
        const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds>(started_.time_since_epoch()).count();
        out = {
            {"id", std::to_string(id_)},
            {"metadata",
             {{"network", "tcp"},
              {"type", type_},
              {"sourceIP", source_.address().to_string()},
              {"sourcePort", std::to_string(source_.port())},
              {"host", host_},
              {"destinationPort", std::to_string(port_)},
              {"inbound", in_.tag}}},
            {"upload", upload_},
            {"download", download_},
            {"startMs", startMs},
            {"chains", chain_},
            {"rule", rule_},
        };
        return true;
    }

private:
    // Replaces the single deadline that watch enforces; it is called with the handshake, dial or
    // idle time-out, depending on the phase.
    void touch(int64_t ms) { deadline_ = clock::now() + milliseconds(ms); }

    // Sleeps until deadline_ and then re-checks. If touch moved the deadline later in the
    // meantime, the time is still short of it and the loop just waits again. Only a wake-up at or
    // past the deadline closes the session; a cancel from close() ends the loop through closed_.
    task<void> watch()
    {
        while (!closed_) {
            watchdog_.expires_at(deadline_);
            error_code ec;
            co_await watchdog_.async_wait(no_throw(ec));
            if (closed_)
                break;
            if (clock::now() >= deadline_) {
                rt_.log().info("[TCP] " + describeTarget() +
                               (relaying_ ? " idle time-out, closed" : " handshake time-out, closed"));
                close();
            }
        }
    }

    std::string describeTarget() const
    {
        return source_.address().to_string() + ":" + std::to_string(source_.port()) + " --> " +
               (host_.empty() ? std::string("?") : host_ + ":" + std::to_string(port_));
    }

    // Makes at least n unread handshake bytes available in buf_ past pos_.
    task<bool> fill(std::size_t n)
    {
        // n is counted from pos_, so callers pass sizes relative to the start of the current
        // message. Returns false on a read error, on close, or when the cap is reached with fewer
        // than n unread bytes.
        while (buf_.size() - pos_ < n) {
            if (buf_.size() >= kMaxHandshakeBytes)
                co_return false;
            char chunk[4096];
            error_code ec;
            // The request shrinks near the cap: with 62 KiB already buffered, only 2048 bytes are
            // asked for instead of 4096.
            const std::size_t want = std::min(sizeof chunk, kMaxHandshakeBytes - buf_.size());
            std::size_t got = co_await client_.async_read_some(asio::buffer(chunk, want), no_throw(ec));
            if (ec || closed_)
                co_return false;
            buf_.append(chunk, got);
        }
        co_return true;
    }

    // The write error is dropped here. A failed reply shows up at the next read, or at handshake's
    // final close when relaying never started.
    task<void> reply(std::string_view bytes)
    {
        error_code ec;
        co_await asio::async_write(client_, asio::buffer(bytes.data(), bytes.size()), no_throw(ec));
    }

    // Dispatches on the first byte. 0x05 is the SOCKS5 version, and an ASCII letter starts an HTTP
    // method; each is refused on an inbound of the other kind. Any path that returns without
    // reaching relay leaves relaying_ false, so the session is closed at the end.
    task<void> handshake()
    {
        auto self = shared_from_this();
        if (!co_await fill(1))
            co_return close();
        const auto first = static_cast<uint8_t>(buf_[0]);
        if (first == 0x05 && in_.kind != InboundConfig::Kind::Http)
            co_await socks5();
        else if (std::isalpha(first) && in_.kind != InboundConfig::Kind::Socks)
            co_await http();
        else
            rt_.log().info("[TCP] " + source_.address().to_string() + ": not an HTTP or SOCKS5 request on " + in_.tag +
                           ", closed");
        if (!relaying_)
            close();
    }

    // Checks every configured user without stopping early, and joins the two checks with & rather
    // than &&, so both fields of every entry are compared whichever one matches.
    bool credentialsOk(std::string_view user, std::string_view pass) const
    {
        bool ok = false;
        for (const auto& u : in_.users)
            ok |= equalConstantTime(u.username, user) & equalConstantTime(u.password, pass);
        return ok;
    }

    // Routes and dials; on success the remote socket is connected.
    task<DialOutcome> connectRemote()
    {
        // The decision gives the outbound, the rule that matched, and the chain of hops joined by
        // " -> ".
        RouteDecision d = rt_.router().route(host_);
        chain_ = nlohmann::json::array();
        // Reported leaf first, as the controller's clients expect.
        std::vector<std::string> parts;
        // Splits the chain at each " -> ". For example, "Proxy -> node-a" gives
        // ["Proxy","node-a"], which is stored reversed as ["node-a","Proxy"]. A chain with no
        // separator gives one element.
        for (std::size_t start = 0;;) {
            auto sep = d.chain.find(" -> ", start);
            parts.push_back(d.chain.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos)
                break;
            start = sep + 4;
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            chain_.push_back(*it);
        rule_ = d.rule;
        const std::string line = "[TCP] " + describeTarget() + " match " + d.rule + " using " + d.chain;
        DialOutcome out;
        // Reject rules return before any dial. socksReply 2 is the SOCKS5 code "connection not
        // allowed by ruleset", and http() matches the error text "rejected by rule" to send 403
        // instead of 502.
        if (d.outbound->kind == OutboundConfig::Kind::Reject) {
            rt_.log().info(line + ": rejected");
            out.error = "rejected by rule";
            out.socksReply = 2;
            co_return out;
        }
        // The dial gets its own deadline; if it runs out, the watchdog closes the session together
        // with remote_.
        touch(rt_.config().hooks.dialTimeoutMs);
        out = co_await rt_.outbound(*d.outbound).dial(host_, port_, remote_);
        // A dial that the watchdog cut short may still report no error; this turns it into a
        // failure, so the caller never sends a success reply on a closed connection.
        if (closed_ && out.error.empty())
            out.error = "closed while connecting";
        rt_.log().info(out.error.empty() ? line : line + ": " + out.error);
        co_return out;
    }

    // Handles the SOCKS5 greeting, then the username/password sub-negotiation when users are
    // configured, then the request. pos_ marks where the current message starts in buf_.
    task<void> socks5()
    {
        type_ = "Socks5";
        if (!co_await fill(2))
            co_return;
        // For example, the greeting 05 02 00 02 gives nMethods 2, so 4 bytes are needed in all.
        const std::size_t nMethods = static_cast<uint8_t>(buf_[1]);
        if (!co_await fill(2 + nMethods))
            co_return;
        // Username/password (0x02) is required whenever users are configured, and no
        // authentication (0x00) otherwise. A client that offers only the other method is answered
        // 05 FF and dropped.
        const bool needAuth = !in_.users.empty();
        const char wanted = needAuth ? '\x02' : '\x00';
        const bool offered = std::memchr(buf_.data() + 2, wanted, nMethods) != nullptr;
        pos_ = 2 + nMethods;
        if (!offered) {
            co_await reply(std::string("\x05\xff", 2));
            rt_.log().info("[TCP] " + source_.address().to_string() +
                           ": SOCKS5 client offers no acceptable authentication method");
            co_return;
        }
        co_await reply(std::string("\x05", 1) + wanted);
        if (needAuth) {
            if (!co_await fill(2))
                co_return;
            // The sub-negotiation is laid out as version 1, ulen, username, plen, password. User
            // "ab" with password "xyz" takes 1+1+2+1+3 = 8 bytes, which is also the amount pos_
            // advances below.
            const std::size_t ulen = static_cast<uint8_t>(buf_[pos_ + 1]);
            if (!co_await fill(2 + ulen + 1))
                co_return;
            const std::size_t plen = static_cast<uint8_t>(buf_[pos_ + 2 + ulen]);
            if (!co_await fill(2 + ulen + 1 + plen))
                co_return;
            const std::string_view user(buf_.data() + pos_ + 2, ulen);
            const std::string_view pass(buf_.data() + pos_ + 3 + ulen, plen);
            // A wrong sub-negotiation version byte is refused the same way as wrong credentials.
            const bool ok = buf_[pos_] == 1 && credentialsOk(user, pass);
            pos_ += 3 + ulen + plen;
            co_await reply(std::string(ok ? "\x01\x00" : "\x01\x01", 2));
            if (!ok) {
                rt_.log().info("[TCP] " + source_.address().to_string() + ": SOCKS5 authentication failed");
                co_return;
            }
        }
        // The request header is version, command, reserved byte and address type, followed by the
        // address and a two-byte big-endian port.
        if (!co_await fill(4))
            co_return;
        const uint8_t cmd = static_cast<uint8_t>(buf_[pos_ + 1]);
        const uint8_t atyp = static_cast<uint8_t>(buf_[pos_ + 3]);
        // Address type 1 is IPv4 (4 bytes), 4 is IPv6 (16 bytes), and 3 is a domain prefixed by
        // its length byte, which addrLen includes. Other types give 0, and an empty domain gives
        // 1; both are refused below.
        std::size_t addrLen = atyp == 1 ? 4 : atyp == 4 ? 16 : 0;
        if (atyp == 3) {
            if (!co_await fill(5))
                co_return;
            addrLen = 1 + static_cast<uint8_t>(buf_[pos_ + 4]);
        }
        const std::string failReply = std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        auto fail = [&](uint8_t code) {
            std::string r = failReply;
            r[1] = static_cast<char>(code);
            return r;
        };
        // Code 8 means "address type not supported"; a request whose version byte is not 5 gets it
        // too.
        if (buf_[pos_] != 5 || addrLen == 0 || addrLen == 1) {
            co_await reply(fail(8));
            co_return;
        }
        if (!co_await fill(4 + addrLen + 2))
            co_return;
        const char* a = buf_.data() + pos_ + 4;
        if (atyp == 1) {
            asio::ip::address_v4::bytes_type b;
            std::memcpy(b.data(), a, 4);
            host_ = asio::ip::address_v4(b).to_string();
        } else if (atyp == 4) {
            asio::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), a, 16);
            host_ = asio::ip::address_v6(b).to_string();
        } else {
            host_.assign(a + 1, addrLen - 1);
        }
        // For example, port bytes 01 BB give 443.
        port_ = static_cast<uint16_t>((uint8_t(a[addrLen]) << 8) | uint8_t(a[addrLen + 1]));
        pos_ += 4 + addrLen + 2;
        // UDP ASSOCIATE (3) is handled before the CONNECT check, and udpAssociate overwrites host_
        // and port_ with the relay socket's address.
        if (cmd == 3) {
            co_await udpAssociate();
            co_return;
        }
        // Only CONNECT (1) is dialed. BIND and unknown commands get code 7, "command not
        // supported".
        if (cmd != 1) {
            co_await reply(fail(7));
            co_return;
        }
        DialOutcome out = co_await connectRemote();
        if (!out.error.empty()) {
            co_await reply(fail(out.socksReply));
            co_return;
        }
        co_await reply(failReply); // code 0: succeeded
        // leftover holds bytes the outbound had already read from the remote during the dial;
        // relay writes them to the client before pumping.
        upstream_ = std::move(out.stream);
        co_await relay(std::move(out.leftover));
    }

    // Reads the whole header block, checks Proxy-Authorization, and then either opens a tunnel
    // (CONNECT) or rewrites a single absolute-form request for the origin server.
    task<void> http()
    {
        std::size_t end;
        // pos_ is still 0 here, so fill(buf_.size()+1) forces at least one more read on each pass.
        // When fill fails, 431 is sent only if the cap caused it, not a closed peer.
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!co_await fill(buf_.size() + 1)) {
                if (buf_.size() >= kMaxHandshakeBytes)
                    co_await reply("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
                co_return;
            }
        // head keeps the request line and headers, each ending in CRLF, but not the blank line.
        // pos_ moves past the blank line, so any body or pipelined bytes stay in buf_ for relay.
        const std::string head = buf_.substr(0, end + 2);
        pos_ = end + 4;
        const auto lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto sp1 = requestLine.find(' ');
        const auto sp2 = requestLine.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) {
            co_await reply("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
            co_return;
        }
        const std::string method = requestLine.substr(0, sp1);
        const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string version = requestLine.substr(sp2 + 1);

        // Headers, without the ones meant for this proxy.
        std::string forwarded;
        std::string proxyAuth;
        // A header line without a colon is matched as a whole and forwarded unchanged.
        for (std::size_t p = lineEnd + 2; p < head.size();) {
            const auto e = head.find("\r\n", p);
            const std::string line = head.substr(p, e - p);
            p = e + 2;
            const auto colon = line.find(':');
            const std::string name = line.substr(0, colon);
            if (iequals(name, "Proxy-Authorization")) {
                // The value keeps any spaces after the colon; the check below skips leading ones.
                proxyAuth = colon == std::string::npos ? "" : line.substr(colon + 1);
                continue;
            }
            if (iequals(name, "Proxy-Connection") || iequals(name, "Connection") || iequals(name, "Keep-Alive"))
                continue;
            forwarded += line + "\r\n";
        }
        if (!in_.users.empty()) {
            bool ok = false;
            const auto b = proxyAuth.find_first_not_of(' ');
            // The scheme is matched in any case. The password is everything after the first colon,
            // so a value that decodes to "user:pa:ss" checks user "user" with password "pa:ss".
            if (b != std::string::npos && iequals(proxyAuth.substr(b, 6), "Basic ")) {
                if (auto decoded = base64Decode(proxyAuth.substr(b + 6)); decoded) {
                    const auto colon = decoded->find(':');
                    if (colon != std::string::npos)
                        ok = credentialsOk(decoded->substr(0, colon), decoded->substr(colon + 1));
                }
            }
            if (!ok) {
                rt_.log().info("[TCP] " + source_.address().to_string() + ": HTTP proxy authentication failed");
                co_await reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                               "realm=\"corvane\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                co_return;
            }
        }
        std::string upstreamHead;
        // The CONNECT target must carry its own port, since the default passed is 0. The 200 reply
        // is sent only after the dial succeeds.
        if (iequals(method, "CONNECT")) {
            type_ = "HTTP Connect";
            if (!splitHostPort(target, 0, host_, port_)) {
                co_await reply("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                co_return;
            }
        } else {
            type_ = "HTTP";
            if (target.size() < 7 || !iequals(target.substr(0, 7), "http://")) {
                co_await reply("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                co_return;
            }
            const auto slash = target.find('/', 7);
            const std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
            const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
            if (!splitHostPort(authority, 80, host_, port_)) {
                co_await reply("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                co_return;
            }
            // One request per connection: later requests on a kept-alive
            // connection could name another host.
            upstreamHead = method + " " + path + " " + version + "\r\n" + forwarded + "Connection: close\r\n\r\n";
        }
        if (host_.front() == '[') // never produced by splitHostPort, kept for safety
            host_ = host_.substr(1, host_.size() - 2);
        DialOutcome out = co_await connectRemote();
        if (!out.error.empty()) {
            if (out.error == "rejected by rule")
                co_await reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            else
                co_await reply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            co_return;
        }
        upstream_ = std::move(out.stream);
        // An empty upstreamHead means CONNECT, so the client is told the tunnel is open. Otherwise
        // the rewritten request goes to the remote first and is counted as upload.
        if (upstreamHead.empty()) {
            co_await reply("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            error_code ec;
            co_await upstream_->writeAll(asio::buffer(upstreamHead), ec);
            if (ec)
                co_return;
            count(true, upstreamHead.size());
        }
        co_await relay(std::move(out.leftover));
    }

    // Copies bytes both ways until both directions end, an error occurs, the
    // idle time-out passes or the runtime stops.
    task<void> relay(std::string fromRemote)
    {
        // A close during the dial or the reply stops here, before any pump starts.
        if (closed_)
            co_return;
        // From here on, describe lists the session and the watchdog logs an idle rather than a
        // handshake time-out.
        relaying_ = true;
        touch(rt_.config().hooks.idleTimeoutMs);
        error_code ec;
        // Bytes the client sent after the handshake go upstream first. The handshake buffer is
        // then released, since it is no longer needed.
        std::string toRemote = buf_.substr(pos_);
        buf_.clear();
        buf_.shrink_to_fit();
        if (!toRemote.empty()) {
            co_await upstream_->writeAll(asio::buffer(toRemote), ec);
            count(true, toRemote.size());
        }
        if (!ec && !fromRemote.empty()) {
            co_await asio::async_write(client_, asio::buffer(fromRemote), no_throw(ec));
            count(false, fromRemote.size());
        }
        if (ec)
            co_return close();
        // Streams without a raw socket change the bytes in transit, so the socket pumps and splice
        // cannot carry them.
        if (!upstream_->rawSocket())
            co_return co_await streamRelay();
        // The pumps read without waiting first and wait for readiness only
        // when nothing is there: the sockets must answer would_block.
        client_.non_blocking(true, ec);
        remote_.non_blocking(true, ec);
        auto self = shared_from_this();
        // One pump per direction, both sharing pumpsDone_. The remote-to-client pump runs in its
        // own coroutine while this one awaits the client-to-remote pump.
        asio::co_spawn(
            rt_.io(), [self]() { return self->pump(self->remote_, self->client_, false); }, asio::detached);
        co_await pump(client_, remote_, true);
    }

    // The relay for streams that add a protocol on top of the socket: every
    // byte passes through the protocol's buffers.
    task<void> streamRelay()
    {
        // Mirrors relay: streamDown carries remote to client while this loop carries client to
        // remote, and each resets the idle deadline whenever it moves data.
        auto self = shared_from_this();
        asio::co_spawn(
            rt_.io(), [self]() { return self->streamDown(); }, asio::detached);
        std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
        error_code ec;
        while (!closed_) {
            const std::size_t n =
                co_await client_.async_read_some(asio::buffer(buffer.get(), kStreamBuffer), no_throw(ec));
            if (ec || closed_)
                break;
            touch(rt_.config().hooks.idleTimeoutMs);
            co_await upstream_->writeAll(asio::buffer(buffer.get(), n), ec);
            if (ec || closed_)
                break;
            count(true, n);
        }
        // When the client ends its side, the stream is told to end its sending side; any other
        // error closes the session.
        endPump(ec, [this] { upstream_->shutdownSend(); });
    }

    task<void> streamDown()
    {
        std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
        error_code ec;
        while (!closed_) {
            const std::size_t n = co_await upstream_->readSome(asio::buffer(buffer.get(), kStreamBuffer), ec);
            if (ec || closed_)
                break;
            touch(rt_.config().hooks.idleTimeoutMs);
            co_await asio::async_write(client_, asio::buffer(buffer.get(), n), no_throw(ec));
            if (ec || closed_)
                break;
            count(false, n);
        }
        // If the remote ends before sending a single byte, the stream's failure reason is logged,
        // when it has one.
        if (!closed_ && download_ == 0)
            if (std::string why = upstream_->failureReason(); !why.empty())
                rt_.log().info("[TCP] " + describeTarget() + ": " + why);
        endPump(ec, [this] {
            error_code ignored;
            client_.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    // One direction ended: pass a clean end on and keep the other going;
    // anything else ends the connection.
    template <class PassEnd>
    void endPump(const error_code& ec, PassEnd passEnd)
    {
        // Runs once per direction. A clean eof counts toward the two needed to close, so a
        // half-closed connection stays up for the other direction until that one ends or idles
        // out.
        if (closed_)
            return;
        if (ec == asio::error::eof) {
            passEnd();
            if (++pumpsDone_ == 2)
                close();
        } else {
            close();
        }
    }

    // SOCKS5 UDP ASSOCIATE: datagrams from the client's address, routed one
    // by one, for as long as this control connection stays open.
    task<void> udpAssociate()
    {
        type_ = "Socks5 UDP";
        error_code ec;
        // The relay socket binds to the local address the client reached, with port 0 so the
        // system picks a free port. The callback resets this session's idle deadline, so UDP
        // activity reported through it keeps the watchdog away.
        const auto local = client_.local_endpoint(ec);
        if (ec)
            co_return;
        udp_ = std::make_shared<UdpAssociation>(rt_, asio::ip::udp::endpoint(local.address(), 0),
                                                source_.address(), [this] { touch(rt_.config().hooks.idleTimeoutMs); });
        const auto bound = udp_->open(ec);
        if (ec) {
            rt_.log().warn("[UDP] cannot open a relay socket: " + ec.message());
            // Reply code 1 (general failure) with a zero IPv4 address.
            co_await reply(std::string("\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            co_return;
        }
        // The success reply carries the relay socket's address and port, which are where the
        // client must send its datagrams.
        co_await reply(std::string("\x05\x00\x00", 3) + socksAddress(bound.address().to_string(), bound.port()));
        relaying_ = true;
        // host_ and port_ now name the relay socket, so describe and the logs show it as the
        // target.
        host_ = bound.address().to_string();
        port_ = bound.port();
        rt_.log().info("[UDP] " + source_.address().to_string() + ":" + std::to_string(source_.port()) +
                       " associated on " + authorityOf(host_, port_));
        touch(rt_.config().hooks.idleTimeoutMs);
        udp_->start();
        // The association ends with its control connection.
        char sink[512];
        // Bytes on the control connection are read and thrown away. Its end or error closes the
        // session, and close() then closes udp_.
        while (!closed_) {
            co_await client_.async_read_some(asio::buffer(sink), no_throw(ec));
            if (ec)
                break;
        }
        close();
    }

    // Adds to this session's counters and to the runtime's totals.
    void count(bool upstream, std::size_t n)
    {
        if (upstream) {
            upload_ += n;
            rt_.addTraffic(n, 0);
        } else {
            download_ += n;
            rt_.addTraffic(0, n);
        }
    }

    // Copies one direction. The sockets are non-blocking, so read_some returns whatever is already
    // there, and the pump awaits readiness only on would_block.
    task<void> pump(tcp::socket& from, tcp::socket& to, bool upstream)
    {
        std::unique_ptr<char[]> buffer;
        std::size_t last = 0;
        error_code ec;
        while (!closed_) {
            // Read what is there without waiting; only when nothing is, give
            // back a buffer that carried a trickle and wait for readiness,
            // so idle connections hold no buffer.
            if (!buffer)
                buffer.reset(new char[kRelayBuffer]);
            const std::size_t n = from.read_some(asio::buffer(buffer.get(), kRelayBuffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // The buffer is freed only when the last read was under 32 KiB, so a connection
                // moving larger reads keeps its 128 KiB buffer between bursts.
                if (last < kRelayBuffer / 4)
                    buffer.reset();
                co_await from.async_wait(tcp::socket::wait_read, no_throw(ec));
                if (ec)
                    break;
                continue;
            }
            if (ec || closed_)
                break;
            last = n;
            touch(rt_.config().hooks.idleTimeoutMs);
            co_await asio::async_write(to, asio::buffer(buffer.get(), n), no_throw(ec));
            if (ec || closed_)
                break;
            count(upstream, n);
            // The deadline is reset again after the write, since a write to a slow receiver can
            // use up much of the idle time.
            touch(rt_.config().hooks.idleTimeoutMs);
#ifdef __linux__
            // A read that filled the whole buffer marks a bulk transfer. The rest of this
            // direction goes through splicePump, and its result code ends the loop.
            if (n == kRelayBuffer) {
                // A bulk transfer: move the rest through a pipe in the kernel.
                buffer.reset();
                ec = co_await splicePump(from, to, upstream);
                break;
            }
#endif
        }
        if (closed_)
            co_return;
        // eof means the source ended its side, so the end is passed on and the other direction
        // keeps going.
        if (ec == asio::error::eof) {
            // Half-close: pass the end on and keep the other direction going.
            error_code ignored;
            to.shutdown(tcp::socket::shutdown_send, ignored);
            if (++pumpsDone_ == 2)
                close();
        } else {
            close();
        }
    }

#ifdef __linux__

    // Relays with splice(2) until the end of the stream (eof) or an error;
    // falls back to the copying pump's result codes.
    task<error_code> splicePump(tcp::socket& from, tcp::socket& to, bool upstream)
    {
        // The destructor closes both descriptors on every way out, including the early co_returns
        // on errors.
        struct Pipe
        {
            int fd[2] = {-1, -1};
            ~Pipe()
            {
                if (fd[0] >= 0)
                    ::close(fd[0]);
                if (fd[1] >= 0)
                    ::close(fd[1]);
            }
        } pipe;
        error_code ec;
        // The pipe is non-blocking so that splice returns EAGAIN instead of stalling the io
        // thread.
        if (::pipe2(pipe.fd, O_NONBLOCK | O_CLOEXEC) != 0)
            co_return error_code(errno, boost::system::system_category());
        ::fcntl(pipe.fd[1], F_SETPIPE_SZ, static_cast<int>(kRelayBuffer * 4));
        constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
        while (!closed_) {
            // Moves socket data into the pipe. A result of 0 means the peer ended its sending
            // side, which is returned as eof so pump half-closes.
            const ssize_t n = ::splice(from.native_handle(), nullptr, pipe.fd[1], nullptr, kRelayBuffer * 4, flags);
            if (n == 0)
                co_return asio::error::eof;
            if (n < 0) {
                if (errno != EAGAIN)
                    co_return error_code(errno, boost::system::system_category());
                co_await from.async_wait(tcp::socket::wait_read, no_throw(ec));
                if (ec)
                    co_return ec;
                continue;
            }
            touch(rt_.config().hooks.idleTimeoutMs);
            // Drains exactly what entered the pipe before reading more, counting each chunk. On
            // EAGAIN, or a zero result, it waits until the destination is writable.
            for (ssize_t left = n; left > 0 && !closed_;) {
                const ssize_t m =
                    ::splice(pipe.fd[0], nullptr, to.native_handle(), nullptr, static_cast<std::size_t>(left), flags);
                if (m > 0) {
                    left -= m;
                    count(upstream, static_cast<std::size_t>(m));
                    continue;
                }
                if (m < 0 && errno != EAGAIN)
                    co_return error_code(errno, boost::system::system_category());
                co_await to.async_wait(tcp::socket::wait_write, no_throw(ec));
                if (ec)
                    co_return ec;
            }
            touch(rt_.config().hooks.idleTimeoutMs);
        }
        // Reached only once closed_ is set; pump then sees closed_ and returns.
        co_return asio::error::operation_aborted;
    }
#endif

    // in_ is a reference, so the InboundConfig must outlive every session started on it.
    Runtime& rt_;
    const InboundConfig& in_;
    tcp::socket client_;
    tcp::socket remote_;
    asio::steady_timer watchdog_;
    clock::time_point deadline_;
    std::chrono::system_clock::time_point started_;
    tcp::endpoint source_;
    uint64_t id_ = 0;
    // Set from the dial's result; its rawSocket decides whether relay uses the socket pumps or
    // streamRelay.
    std::unique_ptr<Stream> upstream_;
    std::shared_ptr<UdpAssociation> udp_;
    // Handshake bytes read from the client; pos_ is the offset of the first byte not yet parsed.
    std::string buf_;
    std::size_t pos_ = 0;
    std::string host_;
    uint16_t port_ = 0;
    std::string type_;
    nlohmann::json chain_;
    std::string rule_;
    uint64_t upload_ = 0, download_ = 0;
    // Counts directions that ended with a clean eof; the second one closes the session.
    int pumpsDone_ = 0;
    bool relaying_ = false;
    bool closed_ = false;
};

} // namespace

// Disables Nagle's algorithm and ignores any failure to do so. The temporary shared_ptr is
// released after start(), and the spawned coroutines keep the session alive from then on.
void startProxySession(Runtime& rt, tcp::socket socket, const InboundConfig& in)
{
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<ProxySession>(rt, std::move(socket), in)->start();
}

} // namespace corvane::core
