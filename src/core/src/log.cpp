/*
 * Writes timestamped log lines to a file opened for appending, with owner-only permissions. Until
 * open() succeeds, or when the path is empty, write() drops every line. The mutex serialises
 * setting the file and writing to it, and each line is flushed as soon as it is written.
 */
#include "log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::core {

Logger::~Logger()
{
    if (file_)
        std::fclose(file_);
}

std::string Logger::open(const std::string& path)
{
    if (path.empty())
        return {};
    // The log names the nodes and addresses the user visits: readable by the
    // user only, also when it was created before by a looser version.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot open log file " + path + ": " + std::strerror(errno);
    struct stat st
    {
    };
    // Only the file's owner can change its mode, so the fix is tried only then, and its failure is
    // ignored; group and other bits are cleared, e.g. 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        const int error = errno;
        ::close(fd);
        return "cannot open log file " + path + ": " + std::strerror(error);
    }
    std::lock_guard lock(mutex_);
    file_ = f;
    return {};
}

void Logger::write(const char* level, std::string_view message)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // The milliseconds within the current second, e.g. an epoch time of 1234567 ms gives 567,
    // printed as three digits.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);

    std::lock_guard lock(mutex_);
    if (!file_)
        return;
    std::fprintf(file_, "[%s.%03d] %s %.*s\n", stamp, static_cast<int>(ms), level, static_cast<int>(message.size()),
                 message.data());
    std::fflush(file_);
}

} // namespace corvane::core
