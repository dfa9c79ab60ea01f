/*
 * Parses one helper response line into a HelperRpcResponse and builds request envelopes. An
 * envelope carries an id, the action and the params' members at its top level.
 */
#include "channel/helper_rpc.h"

#include "common/app_logger.h"
#include "common/clock.h"

namespace {

std::optional<QString> textForm(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // A non-text id or error, such as the number 7, is kept as its JSON text "7" rather than
    // dropped.
    return QString::fromStdString(it->dump());
}

HelperRpcResponse invalidResponse()
{
    HelperRpcResponse r;
    r.error = QStringLiteral("invalid helper response");
    return r;
}

} // namespace

HelperRpcResponse HelperRpcResponse::fromJsonLine(const QString& line)
{
    const QByteArray text = line.toUtf8();
    QString why;
    Json j = jsonf::parseOutside(text, &why);
    if (j.is_discarded()) {
        AppLogger::coreError(QStringLiteral("Failed to parse helper response"),
                             QStringLiteral("%1 (%2 bytes)").arg(why).arg(text.size()));
        return invalidResponse();
    }
    if (!j.is_object())
        return invalidResponse();
    HelperRpcResponse r;
    r.id = textForm(j, "id");
    auto ok = j.find("ok");
    // ok is true only for a boolean true; a missing key, 1 or "true" all give false.
    r.ok = ok != j.end() && ok->is_boolean() && ok->get<bool>();
    r.error = textForm(j, "error");
    auto data = j.find("data");
    r.data = data != j.end() ? *data : Json(nullptr);
    return r;
}

Json buildHelperRequestEnvelope(const QString& action, const Json& params)
{
    using namespace std::chrono;
    Json j = Json::object();
    j["id"] = std::to_string(duration_cast<microseconds>(Clock::now().time_since_epoch()).count());
    j["action"] = action.toStdString();
    // Params are merged after id and action, so a params member named "id" or "action" overrides
    // them.
    if (params.is_object()) {
        for (auto it = params.begin(); it != params.end(); ++it)
            j[it.key()] = it.value();
    }
    return j;
}
