/*
 * Listens on a Unix socket and serves one JSON request per connection. Each accepted connection is
 * checked against the allowed callers, admitted through a Connections tally shared with the
 * sessions, and then handed to a Session. The Session reads one line under an idle timer,
 * dispatches it to the supervisor or to start preparation, writes one answer under an answer
 * timer, and closes, first draining the rest of an oversized line. Sessions stay alive only
 * through the shared_ptr captured by their pending handlers, and release their place in the tally
 * when destroyed.
 */
#include "helper_server.h"

#include "helper_request.h"
#include "peer_identity.h"
#include "start_preparation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane::helper {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

// Pause before retrying after a failed accept.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// Every local user may connect; the caller check below decides who is served.
constexpr mode_t kSocketMode = 0666;

// True when something answers on the socket path: another helper runs there.
bool someoneListens(const std::string& path)
{
    // Separates a live helper from a socket file left behind: connect succeeds only when something
    // is listening on the path.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd.valid())
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // listen has already checked that the path fits, so nothing is cut off here.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

#if defined(MSG_NOSIGNAL)
// Without blocking: if the socket buffer is full the line is dropped, and a caller already gone
// raises no SIGPIPE.
constexpr int kRefusalSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kRefusalSendFlags = MSG_DONTWAIT; // SIGPIPE is ignored by the daemon
#endif

std::string uidText(const std::optional<PeerIdentity>& peer)
{
    return peer ? std::to_string(peer->uid) : std::string("unknown");
}

// Tells a refused caller why, when the line fits into the socket at once,
// and closes the connection without reading from it or waiting for it.
void refuseNow(local::socket& socket, const std::string& reason)
{
    // The id is null because nothing was read from the caller; the send result is ignored, so the
    // reason is best effort.
    const std::string line = helperResponseLine(nullptr, false, reason);
    [[maybe_unused]] const ssize_t sent = ::send(socket.native_handle(), line.data(), line.size(), kRefusalSendFlags);
    boost::system::error_code ignored;
    socket.close(ignored);
}

} // namespace

// Open connections per caller (root's are not counted) and in all, oldest
// first. Shared with the sessions, which give their place back when they end
// (possibly after the server, while the io_context drops its queue).
class HelperServer::Connections
{
public:
    // Whether a new connection of `uid` may be served; makes room for it
    // when its user is at a cap.
    bool admit(uid_t uid);
    // Appends the session, so each per-user list runs oldest first; root's sessions are never
    // recorded.
    void add(uid_t uid, Session* session);
    // A no-op when the session is not recorded, so an evicted session's later destructor call does
    // nothing.
    void release(uid_t uid, const Session* session);

private:
    // Only non-root callers with at least one open connection have an entry; emptied lists are
    // erased.
    std::map<uid_t, std::list<Session*>> m_byUid;
    std::size_t m_total = 0;
};

// One connection from read to close. Every asynchronous step captures shared_from_this(), so the
// object lives exactly as long as some handler is pending.
class HelperServer::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(HelperServer& server, local::socket socket, PeerIdentity peer, std::shared_ptr<Connections> count)
        : m_server(server)
        , m_socket(std::move(socket))
        , m_timer(server.m_io)
        , m_input(kMaxRequestBytes)
        , m_peer(std::move(peer))
        , m_count(std::move(count))
    {
    }

    // Frees the slot unless admit already released it when evicting.
    ~Session() { m_count->release(m_peer.uid, this); }

    // Still waiting for its request line: nothing of the caller's is under
    // way, so closing it loses no answer.
    bool waitingForRequest() const { return !m_dispatched && !m_answering; }

    // Closed to make room for a newer connection of the same user.
    void evict()
    {
        // answer() sets m_answering at once, so when the cancelled read completes onLine sees it
        // and drops any line already received.
        m_server.m_refusals.note("uid " + uid(), "oldest connection closed for a newer one");
        disarmTimer();
        boost::system::error_code ignored;
        m_socket.cancel(ignored);
        answer(nullptr, false, "closed for a newer connection of the same user");
    }

    void run()
    {
        // The read stops at the first newline; because the streambuf is capped at
        // kMaxRequestBytes, a line that fills it without a newline ends with not_found.
        armTimer(kIdleTimeout);
        asio::async_read_until(
            m_socket, m_input, '\n',
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) { self->onLine(ec, n); });
    }

private:
    std::string uid() const { return std::to_string(m_peer.uid); }

    // A generation guards against an expiry already queued when the timer was
    // disarmed or re-armed.
    void armTimer(std::chrono::seconds timeout)
    {
        // Example: armed as generation 1, then disarmed (now 2); an expiry of generation 1 already
        // queued finds 1 != 2 and does nothing.
        const unsigned generation = ++m_timerGeneration;
        m_timer.expires_after(timeout);
        m_timer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
            if (ec || generation != self->m_timerGeneration)
                return;
            // Cancelling ends a pending read so onLine sees the timeout; while answering or
            // draining, the socket is also closed so the write or drain read ends and the session
            // can go.
            self->m_timedOut = true;
            boost::system::error_code ignored;
            self->m_socket.cancel(ignored);
            if (self->m_answering || self->m_draining)
                self->m_socket.close(ignored);
        });
    }

    void disarmTimer()
    {
        ++m_timerGeneration;
        m_timer.cancel();
    }

    void onLine(const boost::system::error_code& ec, std::size_t n)
    {
        // Evicted, possibly with a whole line already read: the caller was
        // told its connection was closed, so nothing of it is carried out.
        if (m_answering)
            return;
        // Timeout and a full buffer get an answer; an oversized line also drains afterward so the
        // caller can read that answer; end of stream with partial data is reported; a clean end
        // with nothing read, or any other error, just closes.
        if (ec) {
            disarmTimer();
            if (m_timedOut) {
                m_server.m_refusals.note("uid " + uid(), "request timed out");
                answer(nullptr, false, "request timed out");
            } else if (ec == asio::error::not_found) {
                m_server.m_log.warn("request from uid " + uid() + " exceeds the size limit");
                m_drainAfterAnswer = true;
                answer(nullptr, false, "request too large");
            } else if (ec == asio::error::eof && m_input.size() > 0) {
                answer(nullptr, false, "incomplete request");
            } else {
                closeNow();
            }
            return;
        }
        disarmTimer();
        m_dispatched = true;
        // n counts the newline, so n - 1 leaves it out; a carriage return stays for the decoder to
        // strip. Anything sent after the first line is discarded, since one request is served per
        // connection.
        std::string line(asio::buffers_begin(m_input.data()), asio::buffers_begin(m_input.data()) + (n - 1));
        m_input.consume(m_input.size());
        dispatch(line);
    }

    void dispatch(const std::string& line)
    {
        // Every path here leads to exactly one answer, either at once or through reply, whose
        // captured pointer keeps the session open until the supervisor calls back.
        DecodedRequest decoded = decodeHelperRequest(line);
        HelperLog& log = m_server.m_log;
        if (!decoded.request) {
            log.info("bad request from uid " + uid() + ": " + decoded.error);
            answer(decoded.id, false, decoded.error);
            return;
        }
        HelperRequest& request = *decoded.request;
        // Copied because decoded is gone once dispatch returns, while reply may be called later.
        const ordered_json id = request.id;
        auto reply = [self = shared_from_this(), id](bool ok, const std::string& error, const ordered_json& data) {
            self->answer(id, ok, error, data);
        };
        CoreSupervisor& supervisor = m_server.m_supervisor;
        switch (request.action) {
        case HelperAction::Ping: {
            const std::string problem = supervisor.coreProblem();
            // ok is true only when the supervisor reports no problem with the core, and data
            // carries whether the core is running.
            answer(id, problem.empty(), problem, ordered_json{{"running", supervisor.running()}});
            return;
        }
        case HelperAction::Stop:
            log.info("stop requested by uid " + uid());
            // The owner check runs before the supervisor is asked to stop anything.
            if (const std::string refusal = supervisor.ownerRefusal(m_peer.uid, true); !refusal.empty()) {
                log.warn("stop refused for uid " + uid() + ": " + refusal);
                answer(id, false, refusal);
                return;
            }
            supervisor.stop(reply);
            return;
        case HelperAction::Start: {
            log.info("start requested by uid " + uid() + " in " + loggable(request.start.workDir));
            // Before anything of the caller's is touched.
            if (const std::string refusal = supervisor.ownerRefusal(m_peer.uid, false); !refusal.empty()) {
                log.warn("start refused for uid " + uid() + ": " + refusal);
                answer(id, false, refusal);
                return;
            }
            const Caller caller{m_peer.uid, m_peer.gid};
            std::string error;
            // On failure prepareStart returns nothing and leaves its reason in error, which is
            // logged through loggable and answered as it stands.
            auto launch = prepareStart(request.start, caller, m_server.m_options, supervisor, m_server.m_state, error);
            if (!launch) {
                log.warn("start refused for uid " + uid() + ": " + loggable(error));
                answer(id, false, error);
                return;
            }
            supervisor.start(std::move(*launch), reply);
            return;
        }
        }
    }

    void answer(const ordered_json& id, bool ok, const std::string& error, const ordered_json& data = nullptr)
    {
        // Only the first answer is written; any later call, from a timer or a late reply, is
        // ignored.
        if (m_answering)
            return;
        m_answering = true;
        m_output = helperResponseLine(id, ok, error, data);
        // Cleared so a later expiry of the answer timer is not mistaken for a request timeout.
        m_timedOut = false;
        armTimer(kAnswerTimeout);
        asio::async_write(m_socket, asio::buffer(m_output),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              self->disarmTimer();
                              // Draining follows only a successfully written answer to an
                              // oversized request; every other outcome closes.
                              if (!ec && self->m_drainAfterAnswer)
                                  self->drain();
                              else
                                  self->closeNow();
                          });
    }

    // After refusing an oversized line: read and drop the rest until the caller
    // closes, so closing does not reset the connection before it read the answer.
    void drain()
    {
        boost::system::error_code ignored;
        // Shutting down sending gives the caller end of stream after the answer, while reading
        // stays open to swallow what it still sends.
        m_socket.shutdown(local::socket::shutdown_send, ignored);
        if (!m_draining) {
            m_draining = true;
            // Armed once for the whole drain, not per read, so a caller that keeps trickling bytes
            // is still closed after kAnswerTimeout.
            armTimer(kAnswerTimeout);
        }
        m_socket.async_read_some(asio::buffer(m_scratch),
                                 [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                                     if (ec) {
                                         self->disarmTimer();
                                         self->closeNow();
                                         return;
                                     }
                                     // Each successful read starts the next, until end of stream,
                                     // an error or the timer's close ends the drain.
                                     self->drain();
                                 });
    }

    void closeNow()
    {
        boost::system::error_code ignored;
        m_socket.shutdown(local::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    HelperServer& m_server;
    local::socket m_socket;
    asio::steady_timer m_timer;
    asio::streambuf m_input;
    PeerIdentity m_peer;
    std::shared_ptr<Connections> m_count;
    std::string m_output;
    // Receives and discards drained bytes; its contents are never used.
    std::array<char, 16384> m_scratch{};
    // Bumped by each arm and disarm; an expiry acts only if it still matches.
    unsigned m_timerGeneration = 0;
    bool m_timedOut = false;
    // Set once a line is dispatched; together with m_answering it decides whether the session may
    // be evicted.
    bool m_dispatched = false;
    bool m_answering = false;
    bool m_draining = false;
    // Set only for a line over the size limit.
    bool m_drainAfterAnswer = false;
};

// Root is always admitted, and so is a user with no open connection even when the total cap is
// reached, so m_total can exceed kMaxConnections. Example: 128 connections held by others, a new
// user with none arrives, and it is admitted, making 129. A user at either cap gets room only by
// evicting its own oldest connection still waiting for its request; if all of them are already
// dispatched or answering, it is refused.
bool HelperServer::Connections::admit(uid_t uid)
{
    if (uid == 0)
        return true;
    const auto it = m_byUid.find(uid);
    if (it == m_byUid.end() || it->second.empty())
        return true;
    std::list<Session*>& mine = it->second;
    if (mine.size() < kMaxConnectionsPerUid && m_total < kMaxConnections)
        return true;
    for (Session* session : mine) {
        if (!session->waitingForRequest())
            continue;
        // Released before evicting, so the slot is free for the new connection even though the
        // evicted session lives on until its answer is written.
        release(uid, session);
        session->evict();
        return true;
    }
    return false;
}

void HelperServer::Connections::add(uid_t uid, Session* session)
{
    if (uid == 0)
        return;
    m_byUid[uid].push_back(session);
    ++m_total;
}

void HelperServer::Connections::release(uid_t uid, const Session* session)
{
    const auto it = m_byUid.find(uid);
    if (it == m_byUid.end())
        return;
    const auto at = std::find(it->second.begin(), it->second.end(), session);
    if (at == it->second.end())
        return;
    it->second.erase(at);
    // Erasing an emptied list keeps admit's lookup treating that user as holding nothing.
    --m_total;
    if (it->second.empty())
        m_byUid.erase(it);
}

// The tally is shared with every Session, so it stays valid for sessions that end after the
// server.
HelperServer::HelperServer(asio::io_context& io, const HelperOptions& options, HelperLog& log,
                           CoreSupervisor& supervisor, const StateFolder& state)
    : m_io(io)
    , m_options(options)
    , m_log(log)
    , m_supervisor(supervisor)
    , m_state(state)
    , m_refusals(io, log)
    , m_acceptor(io)
    , m_acceptRetry(io)
    , m_connections(std::make_shared<Connections>())
{
}

HelperServer::~HelperServer()
{
    m_refusals.flush();
}

// Refuses a path that does not fit sun_path with its terminator. lstat does not follow symlinks,
// so a symlink at the path counts as "not a socket". A socket file with a listener behind it is
// refused; one without is removed and bound anew.
bool HelperServer::listen(std::string& error)
{
    const std::string& path = m_options.socketPath;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = "socket path too long: " + path;
        return false;
    }
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        if (someoneListens(path)) {
            error = "another helper already listens on " + path;
            return false;
        }
        ::unlink(path.c_str()); // left behind by an earlier run
    }
    boost::system::error_code ec;
    m_acceptor.open(local(), ec);
    if (!ec)
        m_acceptor.bind(local::endpoint(path), ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + path + ": " + ec.message();
        return false;
    }
    ::fcntl(m_acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    // Set after bind, because the mode a bound socket file gets depends on the umask; 0666 lets
    // every local user connect.
    if (::chmod(path.c_str(), kSocketMode) != 0) {
        error = "cannot set the mode of " + path + ": " + std::strerror(errno);
        return false;
    }
    // Set before the first accept, since the accept handlers stop once it is false.
    m_listening = true;
    accept();
    return true;
}

// Does nothing if not listening, so it is safe to call twice; it stops accepting, cancels any
// retry pause and removes the socket file.
void HelperServer::close()
{
    if (!m_listening)
        return;
    m_listening = false;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_acceptRetry.cancel();
    ::unlink(m_options.socketPath.c_str());
    m_refusals.flush();
}

void HelperServer::accept()
{
    // Each accepted connection re-arms the accept at once; closing the acceptor ends the loop
    // through operation_aborted or the cleared flag.
    m_acceptor.async_accept([this](const boost::system::error_code& ec, local::socket socket) {
        if (ec == asio::error::operation_aborted || !m_listening)
            return;
        if (ec) {
            // Typically out of descriptors: pause briefly instead of spinning.
            m_log.warn("accept failed: " + ec.message());
            m_acceptRetry.expires_after(kAcceptRetry);
            m_acceptRetry.async_wait([this](const boost::system::error_code& wec) {
                if (!wec && m_listening)
                    accept();
            });
            return;
        }
        onAccepted(std::move(socket));
        accept();
    });
}

void HelperServer::onAccepted(local::socket socket)
{
    // A caller whose identity cannot be read is treated like one not allowed.
    const auto peer = peerIdentity(socket.native_handle());
    if (!peer || !isCallerAllowed(*peer, m_options.allowUids, m_options.allowGids)) {
        m_refusals.note("uid " + uidText(peer), "not allowed");
        refuseNow(socket, "caller not allowed (uid " + uidText(peer) + ")");
        return;
    }
    if (!m_connections->admit(peer->uid)) {
        m_refusals.note("uid " + uidText(peer), "too many connections");
        refuseNow(socket, "too many connections");
        return;
    }
    auto session = std::make_shared<Session>(*this, std::move(socket), *peer, m_connections);
    // Recorded only after admit succeeded; run starts the idle timer and the read.
    m_connections->add(peer->uid, session.get());
    session->run();
}

} // namespace corvane::helper
