// The core's own log file: one line per event, flushed at once so that a
// reader (tests, the client's log view) sees it while the core runs.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::core {

class Logger
{
public:
    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens (appends to) the file; an empty path means no log. Returns an
    // error text, or "" on success.
    std::string open(const std::string& path);

    void info(std::string_view message) { write("INFO", message); }
    void warn(std::string_view message) { write("WARN", message); }
    void error(std::string_view message) { write("ERROR", message); }

private:
    void write(const char* level, std::string_view message);

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

} // namespace corvane::core
