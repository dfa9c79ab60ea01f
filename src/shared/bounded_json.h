// Parsing JSON that comes from outside the process (service answers, stored
// records, settings files, helper lines, core configurations).
//
// nlohmann's parser itself is iterative, but copying, comparing and dumping a
// value recurse once per nesting level: a 120 KB text of nested brackets is
// enough to overflow the stack later on. Such texts are refused before they
// are parsed. A raw NUL byte is refused too: the parser takes it for the end
// of input and would accept "{}\0garbage" as "{}". Header-only and free of Qt
// so the client, the helper, the development core and the simulator share it.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bounded_json {

// Deeper nesting than any configuration or answer we read has a reason for.
inline constexpr std::size_t kMaxDepth = 512;

// Why `text` is refused before parsing, or nothing when it may be parsed.
// Only the nesting of arrays and objects outside strings counts.
inline std::optional<std::string> refusal(std::string_view text, std::size_t maxDepth = kMaxDepth)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\0')
            return std::string("JSON text contains a NUL byte");
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return std::nullopt;
}

// Thrown by parseOrThrow for a refused text; errors of the text itself stay
// nlohmann's own exceptions (parse_error, and out_of_range for a number such
// as 1e999), so catch nlohmann::json::exception or std::exception.
class Refused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Like J::parse(text, nullptr, false): a discarded value for a refused or
// malformed text, never an exception.
template <class J>
J parse(std::string_view text, std::size_t maxDepth = kMaxDepth)
{
    if (refusal(text, maxDepth))
        return J(J::value_t::discarded);
    return J::parse(text.begin(), text.end(), nullptr, false);
}

// Like J::parse(text): throws Refused, or nlohmann's parse_error.
template <class J>
J parseOrThrow(std::string_view text, std::size_t maxDepth = kMaxDepth)
{
    if (auto why = refusal(text, maxDepth))
        throw Refused(*why);
    return J::parse(text.begin(), text.end());
}

} // namespace bounded_json
