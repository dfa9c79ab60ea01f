// The helper's socket: accepts any number of connections, each served one
// request on its own (a slow or silent caller holds up nobody else), checks
// the caller's identity, and dispatches "ping", "start" and "stop".
#pragma once

#include "core_supervisor.h"
#include "helper_log.h"
#include "helper_options.h"
#include "safe_paths.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::helper {

struct HelperRequest;

class HelperServer {
public:
    static constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
    // For the request line to arrive, and again for the answer to leave.
    static constexpr std::chrono::seconds kIoTimeout {5};

    HelperServer(boost::asio::io_context& io, const HelperOptions& options, HelperLog& log,
                 CoreSupervisor& supervisor);

    bool listen(std::string& error);
    void close();

    // Checks and opens what a "start" names; on success the launch (which
    // takes over the configuration text) is ready for the supervisor.
    std::optional<CoreLaunch> prepareStart(HelperRequest& request, const Caller& caller, std::string& error);

private:
    class Session;

    void accept();

    boost::asio::io_context& m_io;
    const HelperOptions& m_options;
    HelperLog& m_log;
    CoreSupervisor& m_supervisor;
    boost::asio::local::stream_protocol::acceptor m_acceptor;
    boost::asio::steady_timer m_acceptRetry;
    bool m_listening = false;
};

} // namespace corvane::helper
