// Refused connections go into the helper's log counted, not one line each:
// any local user may connect, and a line per connection would let anyone
// push what the log must keep (who started which core) out of it. The first
// refusal of a user for a reason is written at once; the ones that follow
// within the minute become one line with their count, written when the
// minute is over (or when the helper stops).
#pragma once

#include "helper_log.h"

// Before Boost 1.74's asio, which uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <sys/types.h>

namespace corvane::helper {

class RefusalSummary
{
public:
    static constexpr std::chrono::seconds kInterval{60};

    RefusalSummary(boost::asio::io_context& io, HelperLog& log);

    // A connection of `who` ("uid 65534") was refused, or closed, for `reason`.
    void note(const std::string& who, const std::string& reason);
    // Writes the counts not written yet.
    void flush();

private:
    void arm();
    void onInterval();
    void writeCount(const std::string& who, const std::string& reason, std::size_t count, const char* when);

    HelperLog& m_log;
    boost::asio::steady_timer m_timer;
    // (who, reason) -> refusals not written yet; an entry stands for a
    // minute in which the first refusal was written.
    std::map<std::pair<std::string, std::string>, std::size_t> m_unwritten;
    bool m_armed = false;
};

} // namespace corvane::helper
