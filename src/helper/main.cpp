// corvane-helper: the privileged helper daemon. Runs the installed core
// executable for callers the installation allows, one request per
// connection, one core at a time. See README.md.
#include "core_folder.h"
#include "core_supervisor.h"
#include "helper_log.h"
#include "helper_options.h"
#include "helper_server.h"

#include <boost/asio.hpp>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvane::helper;

int main(int argc, char** argv)
{
    const ParsedOptions parsed = parseHelperOptions(argc, argv);
    if (parsed.help) {
        std::fputs(parsed.message.c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "corvane-helper: %s\n%s", parsed.message.c_str(), kHelperUsage);
        return 2;
    }
    const HelperOptions& options = *parsed.options;

    // Files and folders created for callers get exactly the modes asked for.
    ::umask(022);
    // A caller that hangs up early must not kill the daemon with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Many idle connections at once should not run the daemon out of descriptors.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    HelperLog log;
    std::string error;
    if (!log.open(options.logPath, error)) {
        std::fprintf(stderr, "corvane-helper: %s\n", error.c_str());
        return 1;
    }

    StateFolder state;
    if (!state.open(options.stateDir, error)) {
        log.error(error);
        std::fprintf(stderr, "corvane-helper: %s\n", error.c_str());
        return 1;
    }

    boost::asio::io_context io;
    CoreSupervisor supervisor(io, log, options.corePath);
    HelperServer server(io, options, log, supervisor, state);
    if (!server.listen(error)) {
        log.error(error);
        std::fprintf(stderr, "corvane-helper: %s\n", error.c_str());
        return 1;
    }
    std::string allowed = "root";
    for (uid_t uid : options.allowUids)
        allowed += ", uid " + std::to_string(uid);
    for (gid_t gid : options.allowGids)
        allowed += ", gid " + std::to_string(gid);
    log.info("listening on " + options.socketPath + " (core " + options.corePath + "; callers: " + allowed + ")");
    if (options.allowUids.empty() && options.allowGids.empty())
        log.warn("no --allow-uid or --allow-gid given: only root may call");
    // Not fatal: "ping" and "start" give the same reason until the
    // installation is repaired.
    if (const std::string problem = supervisor.coreProblem(); !problem.empty())
        log.warn(problem + ": " + options.corePath);

    boost::asio::signal_set stopSignals(io, SIGTERM, SIGINT);
    stopSignals.async_wait([&](const boost::system::error_code& ec, int signal) {
        if (ec)
            return;
        log.info("signal " + std::to_string(signal) + ": stopping");
        server.close();
        supervisor.shutdown([&io]() { io.stop(); });
    });
    io.run();
    log.info("stopped");
    return 0;
}
