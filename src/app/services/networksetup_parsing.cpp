/*
 * Turns the text output of macOS's networksetup tool into typed proxy values, and moves each
 * service's settings to and from JSON for the backup file. The parse functions are separate
 * readers that the caller combines: parseOutput splits a query into a key map, and parseEnabled,
 * parsePort and normalizeProxyHost each interpret one value taken from it.
 * MacProxyServiceState::toJson writes every member and uses null for an absent optional.
 * backupToJson and backupFromJson wrap the states in a list of service/state pairs that keeps the
 * service order.
 */
#include "services/networksetup_parsing.h"

#include <QRegularExpression>

namespace {

Json optTextJson(const std::optional<QString>& v)
{
    // An absent value is written as JSON null rather than leaving out the key, so every record has
    // the same members.
    return v ? Json(v->toStdString()) : Json(nullptr);
}

Json optIntJson(const std::optional<qint64>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

} // namespace

MacProxyServiceState MacProxyServiceState::fromJson(const Json& json)
{
    jsonf::requireObject(json, "MacProxyServiceState");
    MacProxyServiceState s;
    // A flag that is missing or unreadable counts as off.
    s.autoProxyEnabled = jsonf::optBool(json, "autoProxyEnabled").value_or(false);
    s.autoProxyUrl = jsonf::optText(json, "autoProxyUrl");
    s.webEnabled = jsonf::optBool(json, "webEnabled").value_or(false);
    s.webServer = jsonf::optText(json, "webServer");
    s.webPort = jsonf::optInt(json, "webPort");
    s.secureWebEnabled = jsonf::optBool(json, "secureWebEnabled").value_or(false);
    s.secureWebServer = jsonf::optText(json, "secureWebServer");
    s.secureWebPort = jsonf::optInt(json, "secureWebPort");
    s.socksEnabled = jsonf::optBool(json, "socksEnabled").value_or(false);
    s.socksServer = jsonf::optText(json, "socksServer");
    s.socksPort = jsonf::optInt(json, "socksPort");
    s.bypassDomains = jsonf::optTextList(json, "bypassDomains");
    return s;
}

Json MacProxyServiceState::toJson() const
{
    Json j = Json::object();
    j["autoProxyEnabled"] = autoProxyEnabled;
    j["autoProxyUrl"] = optTextJson(autoProxyUrl);
    j["webEnabled"] = webEnabled;
    j["webServer"] = optTextJson(webServer);
    j["webPort"] = optIntJson(webPort);
    j["secureWebEnabled"] = secureWebEnabled;
    j["secureWebServer"] = optTextJson(secureWebServer);
    j["secureWebPort"] = optIntJson(secureWebPort);
    j["socksEnabled"] = socksEnabled;
    j["socksServer"] = optTextJson(socksServer);
    j["socksPort"] = optIntJson(socksPort);
    // An absent list is written as null, which is kept apart from an empty array, meaning the user
    // had no bypass domains.
    if (bypassDomains) {
        Json list = Json::array();
        for (const QString& entry : *bypassDomains)
            list.push_back(entry.toStdString());
        j["bypassDomains"] = list;
    } else {
        j["bypassDomains"] = nullptr;
    }
    return j;
}

namespace networksetup {

QStringList parseServiceList(const QString& text)
{
    QStringList services;
    // Splits on line feeds only; a trailing carriage return survives until the trimming below.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The tool's explanatory first line and every disabled service carry
        // an asterisk.
        if (line.contains(QLatin1Char('*')))
            continue;
        // Surrounding spaces are stripped and blank lines dropped, so "  Wi-Fi \r" gives "Wi-Fi".
        const QString name = line.trimmed();
        if (!name.isEmpty())
            services << name;
    }
    return services;
}

QMap<QString, QString> parseOutput(const QString& text)
{
    // Accepts CRLF, a lone CR or a lone LF as a line break.
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    QMap<QString, QString> values;
    for (const QString& raw : text.split(lineBreaks)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A line with no colon (-1), or with an empty key (colon at 0), is skipped.
        if (colon <= 0)
            continue;
        values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return values;
}

bool parseEnabled(const std::optional<QString>& value)
{
    const QString v = value.value_or(QString());
    // Case-insensitive "yes" prefix, or exactly "1". "Yes" is true; "No", "0" and an absent value
    // are false.
    return v.toLower().startsWith(QLatin1String("yes")) || v == QLatin1String("1");
}

std::optional<qint64> parsePort(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    // Anchored to the whole text: "$" alone also matches before a final
    // line feed, which let "9\n" through while " 9" was refused.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    // The pattern allows a sign, but only a positive value gets through the check below. "+8080"
    // gives 8080, "-1" and "0" give nothing, and "8080 " fails here because it is not trimmed.
    if (!decimal.match(*value).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 port = value->toLongLong(&ok);
    // ok is false for digits beyond the qint64 range, which gives nothing rather than a wrapped
    // number.
    if (!ok || port < 1)
        return std::nullopt;
    return port;
}

std::optional<QString> normalizeProxyHost(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString host = value->trimmed();
    if (host.isEmpty() || host == QLatin1String("0.0.0.0") || host == QLatin1String("(null)"))
        return std::nullopt;
    return host;
}

QStringList parseBypassDomains(const QString& text)
{
    // The tool's whole answer when the list is empty:
    // "There aren't any bypass domains set on Wi-Fi."
    if (text.contains(QLatin1String("aren't any bypass domains")))
        return {};
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    QStringList entries;
    for (const QString& raw : text.split(lineBreaks)) {
        const QString entry = raw.trimmed();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

Json backupToJson(const MacProxyBackup& backup)
{
    Json list = Json::array();
    // Written in the backup's own order, which backupFromJson reads back in the same order.
    for (const auto& [service, state] : backup)
        list.push_back(Json{{"service", service.toStdString()}, {"state", state.toJson()}});
    return list;
}

MacProxyBackup backupFromJson(const Json& json)
{
    if (!json.is_array())
        throw DecodeError("", "array");
    MacProxyBackup backup;
    for (const Json& entry : json) {
        jsonf::requireObject(entry, "backup entry");
        const auto service = jsonf::optText(entry, "service");
        // An entry without a service name, or with an empty one, cannot be restored, so the whole
        // file is refused.
        if (!service || service->isEmpty())
            throw DecodeError("service", "text");
        // Only the presence of "state" is checked here; fromJson then requires it to be an object.
        const Json* state = jsonf::member(entry, "state");
        if (!state)
            throw DecodeError("state", "object");
        backup.emplace_back(*service, MacProxyServiceState::fromJson(*state));
    }
    return backup;
}

} // namespace networksetup
