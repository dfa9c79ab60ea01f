// Runs the one core process: start (stopping any earlier core first), stop
// (SIGTERM, then SIGKILL), exit tracking through SIGCHLD. The core belongs to
// the user who started it while it runs or starts. Single-threaded:
// everything runs on the daemon's io_context.
#pragma once

#include "core_folder.h"
#include "helper_log.h"
#include "unique_fd.h"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace corvane::helper {

// What a start hands over once the caller's files are checked and opened.
struct CoreLaunch
{
    CoreFolder folder;       // where the core runs; removed once it has exited
    std::string workDirPath; // the caller's, for the log only
    UniqueFd log;
    std::string config; // what the core reads on its standard input
    uid_t callerUid = 0;
};

class CoreSupervisor
{
public:
    using Reply = std::function<void(bool ok, const std::string& error, const nlohmann::ordered_json& data)>;

    // Grace between SIGTERM and SIGKILL, and the promise made to "stop".
    static constexpr std::chrono::milliseconds kTerminateGrace{1500};
    static constexpr std::chrono::milliseconds kStopAnswerDeadline{1900};
    // A core that exits this soon after reading its configuration failed to start.
    static constexpr std::chrono::milliseconds kStartupWindow{500};
    // Within the client's 30 s: a core that will not take its configuration is given up.
    static constexpr std::chrono::seconds kConfigHandOverLimit{20};

    CoreSupervisor(boost::asio::io_context& io, HelperLog& log, std::string corePath);
    ~CoreSupervisor();

    // Empty when the installed core is present, runnable and out of every
    // caller's reach; the reason otherwise. `canonical` receives the path
    // that was checked, which is the one to run.
    std::string coreProblem(std::string* canonical = nullptr) const;
    // Whether `path` names the installed core: the file itself, or a copy
    // with the same content (the app's own copy, from which the installer
    // made the helper's root-owned one).
    bool isInstalledCore(const std::string& path) const;
    bool running() const;

    // Why `caller` may not start a core (`stopping` false) or stop the
    // current one (`stopping` true), or empty when it may. While a core runs
    // or starts, only the user who started it may replace or stop it: with
    // several allowed users, one must not end another's connection or have
    // it run another user's configuration. Root may stop any core (it could
    // kill the process anyway, and an administrator needs a way to end a
    // core whose user is gone), but does not replace one either.
    std::string ownerRefusal(uid_t caller, bool stopping) const;

    // Any earlier core (running or still starting) is stopped first; a start
    // still waiting for its answer is told it was superseded.
    void start(CoreLaunch launch, Reply reply);
    void stop(Reply reply);
    // Daemon exit: stop the core, then call done.
    void shutdown(std::function<void()> done);

private:
    struct Child;

    void terminateCurrent(std::function<void(bool exited)> done, std::chrono::milliseconds answerBy);
    void spawn(std::shared_ptr<CoreLaunch> launch, unsigned generation);
    void readStderr(const std::shared_ptr<Child>& child);
    void onChildSignal();
    void onExited(std::shared_ptr<Child> child, int status);
    void finishPendingStart(bool ok, const std::string& error, const nlohmann::ordered_json& data);

    boost::asio::io_context& m_io;
    HelperLog& m_log;
    std::string m_corePath;
    boost::asio::signal_set m_childSignals;
    std::shared_ptr<Child> m_child;
    Reply m_pendingStart;
    uid_t m_pendingOwner = 0;
    unsigned m_generation = 0;
};

} // namespace corvane::helper
