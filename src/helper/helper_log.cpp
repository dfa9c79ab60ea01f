// Append-only log file, readable by root only, rotated into "<path>.1" ...
// "<path>.5".
#include "helper_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::helper {

namespace {
constexpr off_t kRotateBytes = 10 * 1024 * 1024;
// Rotated files kept besides the current one: a burst of lines (a caller
// that keeps failing) must not take the record of earlier starts with it.
constexpr int kRotatedFiles = 5;
constexpr std::size_t kMaxLoggedText = 512;
} // namespace

bool HelperLog::open(const std::string& path, std::string& error)
{
    // An empty path is accepted without opening a file; rotation is then skipped, because m_path
    // stays empty.
    if (path.empty())
        return true;
    // O_NOFOLLOW refuses a symlink at the final component, and 0600 applies only when the file is
    // created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open log " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    m_fd = fd;
    return true;
}

HelperLog::~HelperLog()
{
    // Descriptors 0 to 2 are never closed here.
    if (m_fd > 2)
        ::close(m_fd);
}

void HelperLog::rotateIfLarge()
{
    struct stat st
    {
    };
    if (m_path.empty() || ::fstat(m_fd, &st) != 0 || st.st_size < kRotateBytes)
        return;
    // Runs from highest to lowest, so .4 moves to .5 before .3 moves to .4, and no file is
    // overwritten before it has moved; the old .5 is replaced. Failures here are ignored.
    for (int n = kRotatedFiles - 1; n >= 1; --n)
        ::rename((m_path + "." + std::to_string(n)).c_str(), (m_path + "." + std::to_string(n + 1)).c_str());
    // If the current file cannot be renamed, writing goes on to it unrotated.
    if (::rename(m_path.c_str(), (m_path + ".1").c_str()) != 0)
        return;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // keep writing to the renamed file rather than losing lines
    ::close(m_fd);
    m_fd = fd;
}

void HelperLog::write(const char* level, std::string_view message)
{
    rotateIfLarge();
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // For example, a time ending in 1234567 ms gives ".567" appended after the 19 characters from
    // strftime.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(millis));
    std::string line;
    line.reserve(message.size() + 48);
    line.append("[").append(stamp).append("] ").append(level).append(" ").append(message).append("\n");
    std::size_t done = 0;
    // Loops over partial writes, retries on EINTR, and drops the rest of the line on any other
    // error or a zero write.
    while (done < line.size()) {
        const ssize_t w = ::write(m_fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += static_cast<std::size_t>(w);
    }
}

std::string loggable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, kMaxLoggedText)) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes and DEL become escapes, for example a newline becomes "\x0a", so a line
        // cannot be split or forged. Bytes at 0x80 and above pass through unchanged.
        if (u < 0x20 || u == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    // Only the first 512 bytes are kept, and "..." marks the cut.
    if (text.size() > kMaxLoggedText)
        out += "...";
    return out;
}

} // namespace corvane::helper
