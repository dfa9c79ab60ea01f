/*
 * Turns one protocol line into a checked HelperRequest and builds the one answer line.
 * decodeHelperRequest strips a trailing carriage return, refuses oversized nesting before parsing,
 * parses without exceptions, reads "id" first so even later errors can echo it, then reads
 * "action" and, for start, its text members through readText. helperResponseLine is the other
 * half: it writes id, ok, error and data as a single JSON line.
 */
#include "helper_request.h"

#include "bounded_json.h"

namespace corvane::helper {

namespace {

// An absent member and an explicit null are treated alike: a required one fails with "missing", an
// optional one succeeds and leaves `into` untouched, so StartParams keeps its defaults (for
// example configPath stays "config.json"). Any non-string, such as a number, is an error.
bool readText(const ordered_json& object, const char* key, std::string& into, bool required, std::string& error)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            error = std::string("missing \"") + key + "\"";
        return !required;
    }
    if (!it->is_string()) {
        error = std::string("\"") + key + "\" must be text";
        return false;
    }
    into = it->get<std::string>();
    // Text with an embedded NUL is refused, so the value read is the whole value.
    if (into.find('\0') != std::string::npos) {
        error = std::string("\"") + key + "\" must not contain NUL";
        return false;
    }
    return true;
}

} // namespace

const char* actionName(HelperAction action)
{
    switch (action) {
    case HelperAction::Ping: return "ping";
    case HelperAction::Start: return "start";
    case HelperAction::Stop: return "stop";
    }
    // Reached only for a value outside the three named actions.
    return "?";
}

DecodedRequest decodeHelperRequest(std::string_view line)
{
    DecodedRequest out;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Refused before parsing: copying or dumping a deeply nested value
    // recurses once per level.
    if (const auto why = bounded_json::refusal(line)) {
        out.error = "request refused: " + *why;
        return out;
    }
    // With exceptions off, malformed input yields a discarded value instead of throwing, which
    // keeps the promise that decoding never throws.
    ordered_json value = ordered_json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded()) {
        out.error = "request is not valid JSON";
        return out;
    }
    if (!value.is_object()) {
        out.error = "request is not a JSON object";
        return out;
    }
    // An id of the wrong type (object, array, boolean) leaves out.id null, so that error answer
    // carries a null id.
    if (const auto it = value.find("id"); it != value.end()) {
        if (it->is_string() || it->is_number() || it->is_null()) {
            out.id = *it;
        } else {
            out.error = "\"id\" must be text or a number";
            return out;
        }
    }
    HelperRequest request;
    request.id = out.id;
    std::string action;
    if (!readText(value, "action", action, true, out.error))
        return out;
    if (action == "ping") {
        request.action = HelperAction::Ping;
    } else if (action == "stop") {
        request.action = HelperAction::Stop;
    } else if (action == "start") {
        request.action = HelperAction::Start;
        StartParams& p = request.start;
        std::string corePath;
        // Presence is noted apart from readText, which leaves corePath empty when the member is
        // absent; an explicit "" therefore still yields a present, empty optional to be checked
        // later.
        const auto core = value.find("core_path");
        const bool hasCore = core != value.end() && !core->is_null();
        // Members are read in this order and the first failure's text is the one answered; only
        // config is checked for emptiness here.
        if (!readText(value, "config", p.config, true, out.error) ||
            !readText(value, "work_dir", p.workDir, true, out.error) ||
            !readText(value, "core_path", corePath, false, out.error) ||
            !readText(value, "config_path", p.configPath, false, out.error) ||
            !readText(value, "log_path", p.logPath, false, out.error))
            return out;
        if (hasCore)
            p.corePath = corePath;
        if (p.config.empty()) {
            out.error = "\"config\" is empty";
            return out;
        }
    } else {
        out.error = "unknown action";
        return out;
    }
    out.request = std::move(request);
    return out;
}

std::string helperResponseLine(const ordered_json& id, bool ok, const std::string& error, const ordered_json& data)
{
    ordered_json answer;
    answer["id"] = id;
    answer["ok"] = ok;
    if (!ok)
        answer["error"] = error.empty() ? std::string("request failed") : error;
    if (!data.is_null())
        answer["data"] = data;
    // Replace rather than throw on invalid UTF-8 echoed back from a caller.
    return answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

} // namespace corvane::helper
