// The helper's own log: one line per event, "[<local time>] LEVEL message".
// It records who asked for what and what happened to the core, never the
// configuration text or anything taken from it (it holds the node credential).
#pragma once

#include <string>
#include <string_view>

namespace corvane::helper {

class HelperLog
{
public:
    // Empty path: standard error (the service manager's journal).
    bool open(const std::string& path, std::string& error);

    void info(std::string_view message) { write("INFO", message); }
    void warn(std::string_view message) { write("WARN", message); }
    void error(std::string_view message) { write("ERROR", message); }

    ~HelperLog();

private:
    void write(const char* level, std::string_view message);
    void rotateIfLarge();

    std::string m_path;
    int m_fd = 2;
};

// A caller's text made safe for one log line: control characters escaped and
// the length capped, so a path cannot forge further log lines.
std::string loggable(std::string_view text);

} // namespace corvane::helper
