/*
 * Runs the core as a child process and tracks it through SIGCHLD on the daemon's io_context. A
 * start bumps a generation counter, stops any earlier core, then spawns a new one. The core's
 * configuration goes in through a stdin pipe, and its stderr is kept as a short tail. The start is
 * answered only after the core has taken its configuration and then survived a short start-up
 * window. Every later start, stop or shutdown bumps the generation, so timers and callbacks left
 * by an older attempt see a mismatch and do nothing. Exit handling wakes everyone waiting on that
 * child's termination.
 */
#include "core_supervisor.h"

#include "core_command.h"
#include "trusted_paths.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane::helper {

namespace asio = boost::asio;
using nlohmann::ordered_json;

namespace {

// Only the last 4096 bytes of stderr are kept, enough for the final line quoted in a start-failure
// answer.
constexpr std::size_t kStderrTailBytes = 4096;
// Buffer size for each side of the byte-for-byte comparison in isInstalledCore.
constexpr std::size_t kCompareChunkBytes = 64 * 1024;
// The core's log is handed over as an open descriptor: the core (root) never
// opens a path inside the caller's tree itself.
constexpr int kLogFdInCore = 3;
constexpr const char* kLogPathInCore = "/dev/fd/3";
constexpr int kStatusFdInCore = 4;

// Both ends are close-on-exec, so a core started for one launch never inherits another launch's
// pipes; the child dup2s the ends it needs, which clears the flag on the copies.
bool makePipe(int fds[2])
{
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    // Without pipe2 the flag is set after creation, so a fork on another thread could slip in
    // between, but the helper is single-threaded.
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

// Built before fork, so the child only reads prepared arrays and allocates nothing; argv points
// into args and must not outlive it.
struct ExecPlan
{
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int maxFd = 1024;
};

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void execCore(const ExecPlan& plan, int coreFolder, int stdinFd, int stderrFd, int logFd, int statusFd)
{
    // Reports errno to the parent through the status pipe, then exits 127; the parent reads the 4
    // bytes as an exec failure.
    auto fail = [statusFd]() {
        const int err = errno;
        [[maybe_unused]] ssize_t w = ::write(statusFd, &err, sizeof err);
        ::_exit(127);
    };
    // Dispositions and the mask are inherited from the daemon, which spawn blocked fully before
    // fork; the core starts with defaults and nothing blocked.
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    // The core's working directory is its own folder, so relative names it creates land there and
    // are removed with the folder.
    if (::fchdir(coreFolder) != 0)
        fail();
    const int devNull = ::open("/dev/null", O_WRONLY);
    // Lift every source above the targets first so no dup2 clobbers another.
    const int in = ::fcntl(stdinFd, F_DUPFD, 16);
    // F_DUPFD 16 lifts each source above 0..4. For example, if the log descriptor were 0, dup2(in,
    // 0) would otherwise close it before dup2(log, 3) ran.
    const int err = ::fcntl(stderrFd, F_DUPFD, 16);
    const int log = ::fcntl(logFd, F_DUPFD, 16);
    const int status = ::fcntl(statusFd, F_DUPFD, 16);
    if (devNull < 0 || in < 0 || err < 0 || log < 0 || status < 0)
        fail();
    if (::dup2(in, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(log, kLogFdInCore) < 0 ||
        ::dup2(status, kStatusFdInCore) < 0)
        _exit(127);
    ::fcntl(kStatusFdInCore, F_SETFD, FD_CLOEXEC);
    // Accepted connections and other descriptors of the daemon stay behind.
#if defined(__linux__)
    if (::close_range(kStatusFdInCore + 1, ~0U, 0) != 0)
#endif
        for (int fd = kStatusFdInCore + 1; fd < plan.maxFd; ++fd)
            ::close(fd);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    // Reached only when execve failed; on success the close-on-exec status descriptor closes, and
    // the parent reads end-of-file instead.
    const int e = errno;
    [[maybe_unused]] ssize_t w = ::write(kStatusFdInCore, &e, sizeof e);
    ::_exit(127);
}

// Turns a waitpid status into log text, for example exit code 1 gives "status 1" and death by
// SIGKILL gives "signal 9".
std::string exitText(int status)
{
    if (WIFEXITED(status))
        return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "an unknown status";
}

// Returns the last non-blank line with a leading "name: " removed. For example "core: bad key\n\n"
// with programName "core" gives "bad key".
std::string lastLine(const std::string& text, const std::string& programName)
{
    std::size_t end = text.find_last_not_of(" \r\n\t");
    if (end == std::string::npos)
        return {};
    // With no newline before end, begin is npos and the line starts at offset 0.
    const std::size_t begin = text.rfind('\n', end);
    std::string line =
        text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    const std::string prefix = programName + ": ";
    if (line.rfind(prefix, 0) == 0)
        line.erase(0, prefix.size());
    return line;
}

} // namespace

// Shared between spawn and every async callback that captures it, so it outlives m_child being
// reset in onExited.
struct CoreSupervisor::Child
{
    explicit Child(asio::io_context& io)
        : in(io)
        , err(io)
        , killTimer(io)
        , phaseTimer(io)
    {
    }
    pid_t pid = -1;
    uid_t owner = 0;
    // The m_generation value at spawn; a later start, stop or shutdown makes it stale, and stale
    // callbacks then leave the pending reply alone.
    unsigned generation = 0;
    bool exited = false;
    // Set once SIGTERM was sent, so repeated terminate requests only add waiters and an exit is
    // logged as a stop.
    bool terminating = false;
    bool configWritten = false;
    // True once the start-up window passed and the start was answered successfully; after that an
    // exit no longer fails the start.
    bool started = false;
    asio::posix::stream_descriptor in;
    asio::posix::stream_descriptor err;
    std::shared_ptr<std::string> config;
    std::string errTail;
    std::array<char, 4096> buffer{};
    asio::steady_timer killTimer;
    asio::steady_timer phaseTimer; // configuration hand-over, then the start-up window
    // Called with true on exit; each is wrapped by terminateCurrent so it fires at most once.
    std::vector<std::function<void(bool)>> exitWaiters;
    CoreFolder folder;
};

CoreSupervisor::CoreSupervisor(asio::io_context& io, HelperLog& log, std::string corePath)
    : m_io(io)
    , m_log(log)
    , m_corePath(std::move(corePath))
    , m_childSignals(io, SIGCHLD)
{
    // Arms the first SIGCHLD wait; onChildSignal re-arms itself after each delivery.
    onChildSignal();
}

CoreSupervisor::~CoreSupervisor()
{
    // Blocking kill and reap, since no event loop runs to deliver SIGCHLD during destruction.
    if (m_child && !m_child->exited) {
        ::kill(m_child->pid, SIGKILL);
        ::waitpid(m_child->pid, nullptr, 0);
    }
}

std::string CoreSupervisor::coreProblem(std::string* canonical) const
{
    struct stat st
    {
    };
    // stat follows symlinks, so the checks below apply to the file the path finally names.
    if (::stat(m_corePath.c_str(), &st) != 0)
        return "the core executable is missing";
    // At least one execute bit must be set and root must be allowed to execute it.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 || ::access(m_corePath.c_str(), X_OK) != 0)
        return "the core executable is not runnable";
    char resolved[PATH_MAX];
    // The trust check then runs on the fully resolved path, and the caller runs exactly that path.
    if (!::realpath(m_corePath.c_str(), resolved))
        return "the core executable is missing";
    if (std::string reason = untrustedPathReason(resolved, "the core executable"); !reason.empty())
        return reason;
    if (canonical)
        *canonical = resolved;
    return {};
}

bool CoreSupervisor::isInstalledCore(const std::string& path) const
{
    char installed[PATH_MAX];
    char requested[PATH_MAX];
    // Only absolute paths are compared, and both must resolve.
    if (path.empty() || path.front() != '/' || !::realpath(m_corePath.c_str(), installed) ||
        !::realpath(path.c_str(), requested))
        return false;
    if (std::strcmp(installed, requested) == 0)
        return true;
    // Only a regular file is opened: opening a device can have effects of its own.
    struct stat mine
    {
    }, theirs{};
    // A differing size answers false without reading anything.
    if (::stat(installed, &mine) != 0 || ::stat(requested, &theirs) != 0 || !S_ISREG(theirs.st_mode) ||
        theirs.st_size != mine.st_size)
        return false;
    UniqueFd a(::open(installed, O_RDONLY | O_CLOEXEC));
    // O_NONBLOCK keeps the open from blocking if a FIFO took the name after the stat.
    UniqueFd b(::open(requested, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened
    {
    };
    // dev and inode must match the stat, so the opened file is the regular file that was checked.
    if (!a.valid() || !b.valid() || ::fstat(b.get(), &opened) != 0 || opened.st_dev != theirs.st_dev ||
        opened.st_ino != theirs.st_ino)
        return false;
    // Each read from the installed core yields n bytes, and exactly n bytes must then come from
    // the requested file. When n is 0, the installed file is at its end, and equality holds only
    // if the requested file is at its end too.
    std::array<char, kCompareChunkBytes> bufA{}, bufB{};
    for (;;) {
        const ssize_t n = ::read(a.get(), bufA.data(), bufA.size());
        if (n < 0)
            return false;
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            const ssize_t m = ::read(b.get(), bufB.data() + got, static_cast<std::size_t>(n) - got);
            if (m <= 0)
                return false;
            got += static_cast<std::size_t>(m);
        }
        if (n == 0) {
            char extra;
            return ::read(b.get(), &extra, 1) == 0;
        }
        if (std::memcmp(bufA.data(), bufB.data(), static_cast<std::size_t>(n)) != 0)
            return false;
    }
}

bool CoreSupervisor::running() const
{
    return m_child && !m_child->exited;
}

std::string CoreSupervisor::ownerRefusal(uid_t caller, bool stopping) const
{
    std::optional<uid_t> owner;
    // A pending start's owner takes precedence over the running core's, since that start is about
    // to replace it.
    if (m_pendingStart)
        owner = m_pendingOwner;
    else if (running())
        owner = m_child->owner;
    // For example, with owner 1000, caller 0 may stop the core but not start a new one, and caller
    // 1000 may do both.
    if (!owner || *owner == caller || (stopping && caller == 0))
        return {};
    const std::string who = "uid " + std::to_string(*owner);
    return stopping ? "the core was started by " + who + "; another user cannot stop it"
                    : "the core is in use by " + who + "; another user cannot start one while it runs";
}

void CoreSupervisor::finishPendingStart(bool ok, const std::string& error, const ordered_json& data)
{
    if (!m_pendingStart)
        return;
    // The reply is cleared before it is called, so a reply that starts or stops again finds no
    // pending start to overwrite.
    Reply reply = std::move(m_pendingStart);
    m_pendingStart = nullptr;
    reply(ok, error, data);
}

void CoreSupervisor::start(CoreLaunch launch, Reply reply)
{
    // Incremented first, so any spawn still scheduled by an earlier start sees a mismatch and
    // drops out.
    const unsigned generation = ++m_generation;
    finishPendingStart(false, "superseded by a newer start", nullptr);
    m_pendingStart = std::move(reply);
    m_pendingOwner = launch.callerUid;
    auto shared = std::make_shared<CoreLaunch>(std::move(launch));
    if (running())
        m_log.info("start: stopping the running core (pid " + std::to_string(m_child->pid) + ") first");
    terminateCurrent(
        [this, generation, shared](bool exited) {
            // A later start, stop or shutdown came in while the old core was stopping, so this
            // launch is dropped.
            if (generation != m_generation)
                return;
            if (!exited) {
                finishPendingStart(false, "the previous core did not stop", nullptr);
                return;
            }
            spawn(shared, generation);
        },
        kStopAnswerDeadline);
}

void CoreSupervisor::stop(Reply reply)
{
    ++m_generation;
    finishPendingStart(false, "stopped before the core came up", nullptr);
    terminateCurrent(
        [reply = std::move(reply)](bool exited) {
            if (exited)
                reply(true, {}, nullptr);
            else
                reply(false, "the core did not stop within 2 s", nullptr);
        },
        kStopAnswerDeadline);
}

void CoreSupervisor::shutdown(std::function<void()> done)
{
    ++m_generation;
    finishPendingStart(false, "the helper is shutting down", nullptr);
    terminateCurrent([done = std::move(done)](bool) { done(); }, kStopAnswerDeadline);
}

void CoreSupervisor::terminateCurrent(std::function<void(bool)> done, std::chrono::milliseconds answerBy)
{
    // A copy is taken, so a child reset in onExited stays alive through this call.
    const auto child = m_child;
    if (!child || child->exited) {
        // Posted rather than called directly, so done never runs inside the caller's own stack.
        asio::post(m_io, [done = std::move(done)]() { done(true); });
        return;
    }
    // The waiter and the deadline race; fired lets only the first reach done. When the exit wins,
    // cancel makes the timer report an error, which is ignored.
    auto fired = std::make_shared<bool>(false);
    auto deadline = std::make_shared<asio::steady_timer>(m_io, answerBy);
    auto once = [fired, deadline, done = std::move(done)](bool exited) {
        if (*fired)
            return;
        *fired = true;
        deadline->cancel();
        done(exited);
    };
    child->exitWaiters.push_back(once);
    deadline->async_wait([once](const boost::system::error_code& ec) {
        if (!ec)
            once(false);
    });
    // A second request on a core already stopping only waits, keeping the first SIGKILL timer.
    if (child->terminating)
        return;
    child->terminating = true;
    // Stops the configuration or start-up timer so it cannot answer the start while the core is
    // going down.
    child->phaseTimer.cancel();
    ::kill(child->pid, SIGTERM);
    // 1500 ms grace before SIGKILL, inside the 1900 ms answer deadline, so a killed core is
    // usually reaped in time for a true answer.
    child->killTimer.expires_after(kTerminateGrace);
    child->killTimer.async_wait([this, child](const boost::system::error_code& ec) {
        if (ec || child->exited)
            return;
        m_log.warn("core (pid " + std::to_string(child->pid) + ") ignored SIGTERM; sending SIGKILL");
        ::kill(child->pid, SIGKILL);
    });
}

void CoreSupervisor::spawn(std::shared_ptr<CoreLaunch> launch, unsigned generation)
{
    // Checked again right before it runs, on the very path that runs.
    std::string core;
    // The path is resolved again here, and the resolved path is what runs.
    if (const std::string problem = coreProblem(&core); !problem.empty()) {
        m_log.warn("start refused: " + problem);
        finishPendingStart(false, problem, nullptr);
        return;
    }
    ExecPlan plan;
    plan.args = coreCommandLine(core, launch->folder.path(), kLogPathInCore);
    for (auto& a : plan.args)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    // The core gets a fixed environment, not the daemon's or the caller's.
    static std::string envPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    static std::string envLang = "LC_ALL=C";
    plan.envp = {envPath.data(), envLang.data(), nullptr};
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    // Bounds the close loop in the child. For example a sysconf of -1 or 1048576 gives 65536, and
    // 1024 stays 1024.
    plan.maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    int inPipe[2], errPipe[2], statusPipe[2];
    if (!makePipe(inPipe)) {
        finishPendingStart(false, std::string("cannot start the core: ") + std::strerror(errno), nullptr);
        return;
    }
    UniqueFd inRead(inPipe[0]), inWrite(inPipe[1]);
    if (!makePipe(errPipe)) {
        finishPendingStart(false, std::string("cannot start the core: ") + std::strerror(errno), nullptr);
        return;
    }
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
    if (!makePipe(statusPipe)) {
        finishPendingStart(false, std::string("cannot start the core: ") + std::strerror(errno), nullptr);
        return;
    }
    UniqueFd statusRead(statusPipe[0]), statusWrite(statusPipe[1]);

    // No signal handler of ours may run in the child before exec: it would
    // write into the daemon's own signal pipe.
    sigset_t all, previous;
    // All signals are blocked across fork; the parent restores its mask right after, and the child
    // resets everything in execCore.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    // execCore never returns, so only the parent continues below.
    if (pid == 0)
        execCore(plan, launch->folder.fd(), inRead.get(), errWrite.get(), launch->log.get(), statusWrite.get());
    const int forkErrno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The parent drops the child's ends, so the status read can see end-of-file and stderr can
    // reach EOF once the core exits.
    inRead.reset();
    errWrite.reset();
    statusWrite.reset();
    if (pid < 0) {
        finishPendingStart(false, std::string("cannot start the core: ") + std::strerror(forkErrno), nullptr);
        return;
    }
    // This read blocks until exec succeeds (close-on-exec gives 0) or fails (4 bytes of errno); a
    // short read counts as success.
    int execErrno = 0;
    ssize_t got;
    do {
        got = ::read(statusRead.get(), &execErrno, sizeof execErrno);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof execErrno) {
        ::waitpid(pid, nullptr, 0);
        m_log.error("cannot run the core: " + std::string(std::strerror(execErrno)));
        finishPendingStart(false, std::string("cannot run the core: ") + std::strerror(execErrno), nullptr);
        return;
    }

    // Created only after exec succeeded. The folder moves in here, so it is removed when the core
    // exits.
    auto child = std::make_shared<Child>(m_io);
    child->pid = pid;
    child->owner = launch->callerUid;
    child->generation = generation;
    child->folder = std::move(launch->folder);
    ::fcntl(inWrite.get(), F_SETFL, ::fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);
    child->in.assign(inWrite.release());
    child->err.assign(errRead.release());
    // The configuration is kept in a shared string because async_write reads it after spawn
    // returns.
    child->config = std::make_shared<std::string>(std::move(launch->config));
    m_child = child;
    m_log.info("core started (pid " + std::to_string(pid) + ") for uid " + std::to_string(launch->callerUid) + " in " +
               loggable(launch->workDirPath));
    // Starts the stderr tail loop, which ends when the pipe reports an error or is closed.
    readStderr(child);

    // The first phase gives the core 20 s to take its configuration; if it has not, the start
    // fails and the core is stopped.
    child->phaseTimer.expires_after(kConfigHandOverLimit);
    child->phaseTimer.async_wait([this, child](const boost::system::error_code& ec) {
        if (ec || child->exited || child->configWritten || child->generation != m_generation)
            return;
        m_log.warn("core (pid " + std::to_string(child->pid) + ") did not read its configuration");
        finishPendingStart(false, "the core did not read its configuration", nullptr);
        terminateCurrent([](bool) {}, kStopAnswerDeadline);
    });
    // The completion runs on error too. Either way the text is wiped, stdin is closed, and the
    // start-up window opens only for a current, live core.
    asio::async_write(child->in, asio::buffer(*child->config),
                      [this, child](const boost::system::error_code&, std::size_t) {
                          // The text holds the node credential: do not keep it around.
                          std::fill(child->config->begin(), child->config->end(), '\0');
                          // shrink_to_fit releases the buffer that held the zeroed text.
                          child->config->clear();
                          child->config->shrink_to_fit();
                          boost::system::error_code ignored;
                          child->in.close(ignored);
                          child->configWritten = true;
                          if (child->exited || child->terminating || child->generation != m_generation)
                              return;
                          // The second phase keeps the same timer. A core that is still alive
                          // after 500 ms counts as started.
                          child->phaseTimer.expires_after(kStartupWindow);
                          child->phaseTimer.async_wait([this, child](const boost::system::error_code& ec) {
                              if (ec || child->exited || child->terminating || child->generation != m_generation)
                                  return;
                              // Set before the reply, so a later exit does not answer the start a
                              // second time.
                              child->started = true;
                              finishPendingStart(true, {}, ordered_json{{"pid", child->pid}});
                          });
                      });
}

void CoreSupervisor::readStderr(const std::shared_ptr<Child>& child)
{
    child->err.async_read_some(asio::buffer(child->buffer),
                               [this, child](const boost::system::error_code& ec, std::size_t n) {
                                   if (ec)
                                       return;
                                   // Kept in memory for the start-failure answer only; never logged,
                                   // since a core may quote its configuration.
                                   child->errTail.append(child->buffer.data(), n);
                                   // Trims from the front, for example a 5000-byte tail loses its
                                   // first 904 bytes.
                                   if (child->errTail.size() > kStderrTailBytes)
                                       child->errTail.erase(0, child->errTail.size() - kStderrTailBytes);
                                   readStderr(child);
                               });
}

void CoreSupervisor::onChildSignal()
{
    m_childSignals.async_wait([this](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        int status = 0;
        pid_t pid;
        // Signals can merge into one delivery, so every exited child is reaped. Children other
        // than the current core are collected and ignored.
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (m_child && pid == m_child->pid)
                onExited(m_child, status);
        }
        onChildSignal();
    });
}

// By value: the caller passes m_child, which is reset below.
void CoreSupervisor::onExited(std::shared_ptr<Child> child, int status)
{
    // Cancelling both timers makes their pending callbacks run with an error, so they do nothing.
    child->exited = true;
    child->killTimer.cancel();
    child->phaseTimer.cancel();
    boost::system::error_code ignored;
    child->in.close(ignored);
    // The core has exited, so what it wrote is in the pipe already.
    const int fd = child->err.native_handle();
    // The descriptor is non-blocking, so the drain stops at EAGAIN or EOF.
    for (;;) {
        const ssize_t n = ::read(fd, child->buffer.data(), child->buffer.size());
        if (n <= 0)
            break;
        child->errTail.append(child->buffer.data(), static_cast<std::size_t>(n));
    }
    child->err.close(ignored);
    // The copies are the core's alone; nothing else reads them.
    child->folder = CoreFolder();
    if (m_child == child)
        m_child.reset();

    const std::string how = exitText(status);
    if (child->terminating)
        m_log.info("core (pid " + std::to_string(child->pid) + ") stopped with " + how);
    else
        m_log.warn("core (pid " + std::to_string(child->pid) + ") exited with " + how);

    // Only an unexpected exit of the current attempt before the start-up window ended fails the
    // start. For example, m_corePath "/opt/a/core" gives the prefix "core" to strip.
    if (!child->started && !child->terminating && child->generation == m_generation) {
        const std::string base = m_corePath.substr(m_corePath.rfind('/') + 1);
        std::string reason = "the core exited with " + how;
        if (const std::string line = lastLine(child->errTail, base); !line.empty())
            reason += ": " + line;
        finishPendingStart(false, reason, nullptr);
    }
    // The waiters are moved out first, so a waiter that stops the core again adds to an empty list
    // and is not called in this loop.
    auto waiters = std::move(child->exitWaiters);
    child->exitWaiters.clear();
    for (auto& w : waiters)
        w(true);
}

} // namespace corvane::helper
