/*
 * Points GNOME's proxy settings at a local port through gsettings, saving the previous values as
 * JSON first and writing them back later. readSettings reads every key in keys() and asks dconf
 * whether the user ever set it, so that restoreSettings can reset keys that had no value of their
 * own instead of writing the default back as a set value. applyProxy writes hosts, ports and the
 * ignore list before the mode. restoreSettings validates the whole saved array before any write,
 * and switchOff changes only the mode. Every tool run goes through desktop_proxy::runTool with the
 * shared runner and the time limit of its phase.
 */
#include "platform/linux/system_proxy_gnome.h"

#include "common/app_logger.h"
#include "platform/linux/desktop_proxy_tool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// Only switchOff uses this schema directly; the other writes take their schemas from keys().
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");

// A GVariant string literal.
QString quoted(const QString& text)
{
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again: it's becomes 'it\'s'.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<ProcessRunner> runner, QString gsettingsPath, QString dconfPath)
    : m_runner(std::move(runner))
    , m_tool(std::move(gsettingsPath))
    , m_dconf(std::move(dconfPath))
{
    // An empty dconf path means the constructor looks for dconf itself.
    if (m_dconf.isEmpty()) {
        // The one beside gsettings belongs to the same installation (or the
        // same set of stand-ins in tests).
        const QFileInfo beside(QFileInfo(m_tool).dir(), QStringLiteral("dconf"));
        // A dconf beside gsettings wins, then the one on PATH. This may still be empty, and then
        // _isUnset treats every key as set.
        m_dconf = beside.isFile() && beside.isExecutable() ? beside.filePath()
                                                           : QStandardPaths::findExecutable(QStringLiteral("dconf"));
    }
}

const std::vector<GnomeSystemProxy::Key>& GnomeSystemProxy::keys()
{
    // Each entry pairs a gsettings schema and key with its dconf path. The order is the order of
    // reads and saved entries, and mode comes last so that applyProxy switches to manual only
    // after the addresses are in place.
    static const std::vector<Key> list = {
        {"org.gnome.system.proxy.http", "host", "/system/proxy/http/host"},
        {"org.gnome.system.proxy.http", "port", "/system/proxy/http/port"},
        {"org.gnome.system.proxy.https", "host", "/system/proxy/https/host"},
        {"org.gnome.system.proxy.https", "port", "/system/proxy/https/port"},
        {"org.gnome.system.proxy.socks", "host", "/system/proxy/socks/host"},
        {"org.gnome.system.proxy.socks", "port", "/system/proxy/socks/port"},
        {"org.gnome.system.proxy", "ignore-hosts", "/system/proxy/ignore-hosts"},
        {"org.gnome.system.proxy", "mode", "/system/proxy/mode"},
    };
    return list;
}

QString GnomeSystemProxy::ignoreHostsValue()
{
    QStringList items;
    for (const QString& host : systemProxyBypassList())
        items << quoted(host);
    // Each bypass host is quoted and the list joined as a GVariant string array, for example
    // "['a', 'b']"; an empty list gives "[]".
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QCoro::Task<Json> GnomeSystemProxy::readSettings(SystemProxyLimits limits)
{
    Json saved = Json::array();
    for (const Key& k : keys()) {
        // All three arguments are shown because a get carries no value.
        desktop_proxy::ToolCall call{m_tool, {QStringLiteral("get"), QLatin1String(k.schema), QLatin1String(k.key)}, 3};
        // gsettings always prints a value; nothing printed is a failure.
        auto run = desktop_proxy::runTool(m_runner, call, limits.read, true);
        // A failed read throws out of readSettings, so no partial backup is returned.
        const ProcessResult result = co_await run;
        Json entry{
            {"schema", k.schema}, {"key", k.key}, {"value", desktop_proxy::outputText(result).trimmed().toStdString()}};
        // The unset query runs for each key after its get, with the same read limit.
        auto unsetQuery = _isUnset(k, limits.read);
        if (co_await unsetQuery)
            entry["unset"] = true;
        saved.push_back(std::move(entry));
    }
    co_return saved;
}

QCoro::Task<bool> GnomeSystemProxy::_isUnset(const Key& k, std::chrono::milliseconds timeout)
{
    // The flag makes the warning appear once per object; later problems are silent.
    const auto unsure = [this](const QString& why) {
        if (!m_dconfProblemLogged) {
            m_dconfProblemLogged = true;
            AppLogger::proxy(
                QStringLiteral("GNOME proxy keys are written back with their values on restore: %1").arg(why),
                AppLogLevel::warn);
        }
    };
    // Another settings back-end (memory, keyfile) keeps nothing in dconf:
    // every key would look unset, and a reset would lose the user's values.
    const QString backend = qEnvironmentVariable("GSETTINGS_BACKEND");
    // An unset variable or "dconf" lets the dconf check go ahead.
    if (!backend.isEmpty() && backend != QLatin1String("dconf")) {
        unsure(QStringLiteral("GSETTINGS_BACKEND is %1").arg(backend));
        co_return false;
    }
    if (m_dconf.isEmpty()) {
        unsure(QStringLiteral("dconf not found"));
        co_return false;
    }
    // dconf prints nothing for a key nobody set.
    desktop_proxy::ToolCall call{m_dconf, {QStringLiteral("read"), QLatin1String(k.dconfPath)}, 2};
    try {
        // Empty output is the answer here, so it is not treated as a failure.
        auto run = desktop_proxy::runTool(m_runner, call, timeout, false);
        const ProcessResult result = co_await run;
        co_return result.standardOutput.trimmed().isEmpty();
    } catch (const std::exception& e) {
        unsure(QString::fromUtf8(e.what()));
    }
    co_return false;
}

void GnomeSystemProxy::checkSettings(const Json& saved) const
{
    // The first bad entry throws, so a backup is accepted only whole.
    if (!saved.is_array())
        throw DecodeError("settings", "array");
    for (const Json& entry : saved) {
        jsonf::requireObject(entry, "GNOME proxy setting");
        const auto schema = jsonf::optText(entry, "schema");
        const auto key = jsonf::optText(entry, "key");
        const auto value = jsonf::optText(entry, "value");
        // Schema and key must match as a pair; a known key under another schema is refused.
        const bool known = schema && key && std::any_of(keys().begin(), keys().end(), [&](const Key& k) {
                               return *schema == QLatin1String(k.schema) && *key == QLatin1String(k.key);
                           });
        if (!known)
            throw DecodeError("key", "one of the org.gnome.system.proxy keys");
        // A value is one line of gsettings' text form, never empty.
        if (!value || value->trimmed().isEmpty() || value->contains(QLatin1Char('\n')))
            throw DecodeError("value", "text");
        // A boolean when present; backups from before unset keys were told
        // apart have none.
        (void)jsonf::optBool(entry, "unset");
    }
}

// Only the verb, schema and key are shown; the value stays out of log and error texts.
QCoro::Task<void> GnomeSystemProxy::_set(QString schema, QString key, QString value, std::chrono::milliseconds timeout)
{
    desktop_proxy::ToolCall call{m_tool, {QStringLiteral("set"), schema, key, value}, 3};
    auto run = desktop_proxy::runTool(m_runner, call, timeout, false);
    co_await run;
}

QCoro::Task<void> GnomeSystemProxy::_reset(QString schema, QString key, std::chrono::milliseconds timeout)
{
    // A reset removes the user's value, so the key falls back to its default.
    desktop_proxy::ToolCall call{m_tool, {QStringLiteral("reset"), schema, key}, 3};
    auto run = desktop_proxy::runTool(m_runner, call, timeout, false);
    co_await run;
}

QCoro::Task<void> GnomeSystemProxy::applyProxy(int port, SystemProxyLimits limits)
{
    const QString host = quoted(QStringLiteral("127.0.0.1"));
    const QString portText = QString::number(port);
    // Writes run one after another. A failure throws and stops the rest, and since mode is last,
    // it stays as it was.
    for (const Key& k : keys()) {
        const QString key = QLatin1String(k.key);
        QString value;
        if (key == QLatin1String("host"))
            value = host;
        else if (key == QLatin1String("port"))
            value = portText;
        else if (key == QLatin1String("ignore-hosts"))
            value = ignoreHostsValue();
        else
            value = quoted(QStringLiteral("manual"));
        auto set = _set(QLatin1String(k.schema), key, value, limits.apply);
        co_await set;
    }
}

QCoro::Task<void> GnomeSystemProxy::restoreSettings(Json saved, SystemProxyLimits limits)
{
    // Validation comes first, so a malformed backup causes no write at all.
    checkSettings(saved);
    QStringList failures;
    // Each write gets its try: one that fails must not leave the mode on
    // manual once the core is gone.
    for (const Json& entry : saved) {
        // These dereferences rely on checkSettings having required schema, key and value in every
        // entry.
        const QString schema = *jsonf::optText(entry, "schema");
        const QString key = *jsonf::optText(entry, "key");
        try {
            // An entry without "unset" counts as set and gets its saved value back.
            if (jsonf::optBool(entry, "unset").value_or(false)) {
                auto reset = _reset(schema, key, limits.restore);
                co_await reset;
            } else {
                auto set = _set(schema, key, *jsonf::optText(entry, "value"), limits.restore);
                co_await set;
            }
        } catch (const std::exception& e) {
            // The error is collected and the loop goes on to the next entry.
            failures << QString::fromUtf8(e.what());
        }
    }
    // All messages, joined with "; ", are raised together only after every entry has been tried.
    if (!failures.isEmpty())
        throw std::runtime_error(failures.join(QStringLiteral("; ")).toStdString());
}

QCoro::Task<void> GnomeSystemProxy::switchOff(SystemProxyLimits limits)
{
    // Only the mode changes; hosts, ports and the ignore list keep the values applyProxy wrote. It
    // runs under the restore time limit.
    auto set = _set(kProxySchema, QStringLiteral("mode"), quoted(QStringLiteral("none")), limits.restore);
    co_await set;
}
