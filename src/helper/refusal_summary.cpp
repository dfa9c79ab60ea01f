/*
 * Logs refusals per (who, reason) pair. The first refusal of a pair is written at once and later
 * ones are counted. A one-minute timer writes and resets the counts, and flush writes what
 * remains. m_armed keeps at most one timer wait pending.
 */
#include "refusal_summary.h"

namespace corvane::helper {

RefusalSummary::RefusalSummary(boost::asio::io_context& io, HelperLog& log)
    : m_log(log)
    , m_timer(io)
{
}

void RefusalSummary::note(const std::string& who, const std::string& reason)
{
    // A new pair starts at 0 because its first refusal is written right here, so the count only
    // holds refusals not yet written.
    const auto [it, first] = m_unwritten.try_emplace({who, reason}, 0);
    if (!first) {
        ++it->second;
        return;
    }
    m_log.warn("refused a connection from " + who + ": " + reason);
    arm();
}

void RefusalSummary::arm()
{
    if (m_armed)
        return;
    m_armed = true;
    m_timer.expires_after(kInterval);
    m_timer.async_wait([this](const boost::system::error_code& ec) {
        m_armed = false;
        if (!ec)
            onInterval();
    });
}

void RefusalSummary::onInterval()
{
    // A user still refused keeps its entry, so the next minute is counted
    // too; one that went quiet starts afresh with a line of its own.
    for (auto it = m_unwritten.begin(); it != m_unwritten.end();) {
        // Example: a refusal at 0 s and three more before 60 s give one line with count 3 at 60 s.
        // If the pair stays quiet until 120 s, its entry is dropped then.
        if (it->second == 0) {
            it = m_unwritten.erase(it);
            continue;
        }
        writeCount(it->first.first, it->first.second, it->second, "in the last minute");
        it->second = 0;
        ++it;
    }
    if (!m_unwritten.empty())
        arm();
}

void RefusalSummary::flush()
{
    for (auto& [key, count] : m_unwritten)
        if (count > 0)
            writeCount(key.first, key.second, count, "since the last line");
    m_unwritten.clear();
    // The cancelled wait still runs its handler with an error, which clears m_armed and skips
    // onInterval.
    m_timer.cancel();
}

void RefusalSummary::writeCount(const std::string& who, const std::string& reason, std::size_t count,
                                const char* when)
{
    m_log.warn("refused " + std::to_string(count) + " more connection" + (count == 1 ? "" : "s") + " from " + who +
               " " + when + ": " + reason);
}

} // namespace corvane::helper
