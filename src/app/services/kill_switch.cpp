/*
 * Reads the backend's kill-switch answer into a decision, keeping the default for any member that
 * is missing or of the wrong type, and forcing the poll interval into its allowed range.
 */
#include "services/kill_switch.h"

#include "common/json_fields.h"

KillSwitchDecision KillSwitchDecision::fromJson(const Json& value)
{
    KillSwitchDecision d;
    if (!value.is_object())
        return d;
    if (auto it = value.find("useLegacyCore"); it != value.end()) {
        // A number counts as a flag too: any non-zero value, such as 1 or 0.5, means true.
        if (it->is_boolean())
            d.useLegacyCore = it->get<bool>();
        else if (it->is_number())
            d.useLegacyCore = it->get<double>() != 0;
    }
    if (auto it = value.find("reason"); it != value.end() && it->is_string())
        d.reason = QString::fromStdString(it->get<std::string>());
    if (auto it = value.find("notice"); it != value.end() && it->is_string())
        d.notice = QString::fromStdString(it->get<std::string>());
    if (auto it = value.find("nextPollSeconds"); it != value.end() && it->is_number())
        d.nextPollSeconds = jsonf::intFromJsonTolerant(&*it);
    // Too short an interval falls back to the 300 s default, not to the 30 s minimum; too long a
    // one is cut to a day. For example, 10 becomes 300 and 100000 becomes 86400.
    if (d.nextPollSeconds < kMinPollSeconds)
        d.nextPollSeconds = kDefaultPollSeconds;
    else if (d.nextPollSeconds > kMaxPollSeconds)
        d.nextPollSeconds = kMaxPollSeconds;
    return d;
}
