/*
 * Appends timestamped lines to a log file that is optional. open attaches the file, write formats
 * each message and prints and flushes it under the mutex, and the destructor closes the file.
 * Until open succeeds with a non-empty path, write drops every message.
 */
#include "log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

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
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f)
        return "cannot open log file " + path + ": " + std::strerror(errno);
    std::lock_guard lock(mutex_);
    file_ = f;
    return {};
}

void Logger::write(const char* level, std::string_view message)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // Milliseconds within the current second, 0 to 999, printed as three digits after the local
    // time.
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
