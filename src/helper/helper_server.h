// The helper's socket: checks the caller's identity as each connection is
// accepted (refused callers are closed at once, before anything is read),
// caps connections per caller and in all without locking anyone out, serves
// each connection one request on its own (a slow or silent caller holds up
// nobody else), and dispatches "ping", "start" and "stop".
#pragma once

#include "core_folder.h"
#include "core_supervisor.h"
#include "helper_log.h"
#include "helper_options.h"
#include "refusal_summary.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace corvane::helper {

class HelperServer
{
public:
    static constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
    // The request line must arrive within this time of connecting. The client
    // writes it at once and gives up after 2 s itself, so a connection still
    // silent by then only holds a descriptor.
    static constexpr std::chrono::seconds kIdleTimeout{2};
    // For the answer to leave (and the rest of an oversized line to drain).
    static constexpr std::chrono::seconds kAnswerTimeout{5};
    // Open connections of one allowed caller, and of all together. The client
    // has a few requests in flight at most; the caps keep one caller (or a
    // crowd of them) from using up the helper's memory and descriptors. They
    // never lock a rightful caller out: root is always served, and so is a
    // caller that holds no connection; a caller at a cap makes room among its
    // own connections (its oldest one still waiting for its request is
    // closed), so whoever holds its share open cannot shut out a newer
    // request of the same user, nor anyone else.
    static constexpr std::size_t kMaxConnectionsPerUid = 32;
    static constexpr std::size_t kMaxConnections = 128;

    HelperServer(boost::asio::io_context& io, const HelperOptions& options, HelperLog& log, CoreSupervisor& supervisor,
                 const StateFolder& state);
    ~HelperServer();

    bool listen(std::string& error);
    void close();

private:
    class Session;
    class Connections;

    void accept();
    void onAccepted(boost::asio::local::stream_protocol::socket socket);

    boost::asio::io_context& m_io;
    const HelperOptions& m_options;
    HelperLog& m_log;
    CoreSupervisor& m_supervisor;
    const StateFolder& m_state;
    RefusalSummary m_refusals;
    boost::asio::local::stream_protocol::acceptor m_acceptor;
    boost::asio::steady_timer m_acceptRetry;
    std::shared_ptr<Connections> m_connections;
    bool m_listening = false;
};

} // namespace corvane::helper
