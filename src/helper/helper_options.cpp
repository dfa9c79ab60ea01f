// Strict flag parsing: an unknown flag or a malformed id stops the daemon at
// start-up rather than running with an installation it did not intend.
#include "helper_options.h"

#include <charconv>
#include <limits>

namespace corvane::helper {

// Printed in full for -h or --help; the defaults it names match those HelperOptions starts with.
const char* const kHelperUsage =
    "usage: corvane-helper --core PATH [--socket PATH] [--allow-uid N]... [--allow-gid N]... [--log PATH]\n"
    "                      [--rule-sets DIR] [--state-dir DIR]\n"
    "  --core PATH       the core executable; the only program this helper runs\n"
    "  --socket PATH     Unix socket to listen on (default /var/run/com.corvane.helper.sock)\n"
    "  --allow-uid N     user id allowed to call (repeatable; root is always allowed)\n"
    "  --allow-gid N     group id whose members may call (repeatable)\n"
    "  --log PATH        the helper's own log file (default: standard error)\n"
    "  --rule-sets DIR   the installation's rule-set folder, which configurations may name\n"
    "                    besides their working directory (default: none)\n"
    "  --state-dir DIR   root's own folder for the cores' working folders and the copies of\n"
    "                    the files they read (default /var/run/com.corvane.helper)\n"
    "  -h, --help        this text\n";

namespace {

// from_chars accepts only plain decimal digits, so "+5", " 5", "-1" and "5x" all fail, as does a
// number too large for unsigned long. Example: "4294967294" is accepted, "4294967295" is refused.
std::optional<unsigned long> parseId(const std::string& text)
{
    unsigned long value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // (uid_t)-1 means "no change" to chown and friends, so it is never a valid id.
    if (text.empty() || ec != std::errc() || ptr != end || value >= std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return value;
}

} // namespace

// Flags are read left to right and every flag except help takes the next argument as its value.
// Any error ends parsing at once, leaving options empty and message set.
ParsedOptions parseHelperOptions(int argc, const char* const* argv)
{
    ParsedOptions result;
    HelperOptions options;
    // Returns a copy of result with only the message filled, so the caller sees no options.
    auto fail = [&](std::string text) {
        result.message = std::move(text);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Help wins only if it comes before any bad flag; "--bogus -h" fails on "--bogus" first.
        if (flag == "-h" || flag == "--help") {
            result.help = true;
            result.message = kHelperUsage;
            return result;
        }
        if (flag != "--socket" && flag != "--core" && flag != "--allow-uid" && flag != "--allow-gid" &&
            flag != "--log" && flag != "--rule-sets" && flag != "--state-dir")
            return fail("unknown argument " + flag);
        // A flag in last position, or followed by an empty argument, is refused rather than read
        // as empty.
        if (i + 1 >= argc)
            return fail(flag + " needs a value");
        const std::string value = argv[++i];
        if (value.empty())
            return fail(flag + " needs a value");
        // A repeated path flag keeps its last value, while the id flags below add one entry per
        // occurrence.
        if (flag == "--socket") {
            options.socketPath = value;
        } else if (flag == "--core") {
            options.corePath = value;
        } else if (flag == "--log") {
            options.logPath = value;
        } else if (flag == "--rule-sets") {
            options.ruleSetDir = value;
        } else if (flag == "--state-dir") {
            options.stateDir = value;
        } else {
            const auto id = parseId(value);
            if (!id)
                return fail(flag + ": not a numeric id: " + value);
            if (flag == "--allow-uid")
                options.allowUids.push_back(static_cast<uid_t>(*id));
            else
                options.allowGids.push_back(static_cast<gid_t>(*id));
        }
    }
    // Checked after the loop, so flag order does not matter. socketPath and stateDir cannot be
    // empty here, because each starts with a default and an empty value was refused above; only
    // ruleSetDir may stay empty, meaning none.
    if (options.corePath.empty())
        return fail("--core is required");
    if (options.corePath.front() != '/')
        return fail("--core must be an absolute path");
    if (options.socketPath.front() != '/')
        return fail("--socket must be an absolute path");
    if (!options.ruleSetDir.empty() && options.ruleSetDir.front() != '/')
        return fail("--rule-sets must be an absolute path");
    if (options.stateDir.front() != '/')
        return fail("--state-dir must be an absolute path");
    result.options = std::move(options);
    return result;
}

} // namespace corvane::helper
