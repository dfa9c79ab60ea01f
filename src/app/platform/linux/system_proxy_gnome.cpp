#include "platform/linux/system_proxy_gnome.h"

#include "platform/linux/desktop_proxy_tool.h"

#include <stdexcept>

namespace {

const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");

// A GVariant string literal.
QString quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<ProcessRunner> runner, QString gsettingsPath)
    : m_runner(std::move(runner))
    , m_tool(std::move(gsettingsPath))
{
}

const std::vector<GnomeSystemProxy::Key>& GnomeSystemProxy::keys()
{
    static const std::vector<Key> list = {
        {"org.gnome.system.proxy.http", "host"},    {"org.gnome.system.proxy.http", "port"},
        {"org.gnome.system.proxy.https", "host"},   {"org.gnome.system.proxy.https", "port"},
        {"org.gnome.system.proxy.socks", "host"},   {"org.gnome.system.proxy.socks", "port"},
        {"org.gnome.system.proxy", "ignore-hosts"}, {"org.gnome.system.proxy", "mode"},
    };
    return list;
}

QString GnomeSystemProxy::ignoreHostsValue()
{
    QStringList items;
    for (const QString& host : systemProxyBypassList())
        items << quoted(host);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QCoro::Task<Json> GnomeSystemProxy::readSettings(SystemProxyLimits limits)
{
    Json saved = Json::array();
    for (const Key& k : keys()) {
        desktop_proxy::ToolCall call{m_tool, {QStringLiteral("get"), QLatin1String(k.schema), QLatin1String(k.key)}, 3};
        // gsettings always prints a value; nothing printed is a failure.
        auto run = desktop_proxy::runTool(m_runner, call, limits.read, true);
        const ProcessResult result = co_await run;
        saved.push_back(Json{{"schema", k.schema},
                             {"key", k.key},
                             {"value", desktop_proxy::outputText(result).trimmed().toStdString()}});
    }
    co_return saved;
}

void GnomeSystemProxy::checkSettings(const Json& saved) const
{
    if (!saved.is_array())
        throw DecodeError("settings", "array");
    for (const Json& entry : saved) {
        jsonf::requireObject(entry, "GNOME proxy setting");
        const auto schema = jsonf::optText(entry, "schema");
        const auto key = jsonf::optText(entry, "key");
        const auto value = jsonf::optText(entry, "value");
        const bool known = schema && key && std::any_of(keys().begin(), keys().end(), [&](const Key& k) {
                               return *schema == QLatin1String(k.schema) && *key == QLatin1String(k.key);
                           });
        if (!known)
            throw DecodeError("key", "one of the org.gnome.system.proxy keys");
        // A value is one line of gsettings' text form, never empty.
        if (!value || value->trimmed().isEmpty() || value->contains(QLatin1Char('\n')))
            throw DecodeError("value", "text");
    }
}

QCoro::Task<void> GnomeSystemProxy::_set(QString schema, QString key, QString value, std::chrono::milliseconds timeout)
{
    desktop_proxy::ToolCall call{m_tool, {QStringLiteral("set"), schema, key, value}, 3};
    auto run = desktop_proxy::runTool(m_runner, call, timeout, false);
    co_await run;
}

QCoro::Task<void> GnomeSystemProxy::applyProxy(int port, SystemProxyLimits limits)
{
    const QString host = quoted(QStringLiteral("127.0.0.1"));
    const QString portText = QString::number(port);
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
    checkSettings(saved);
    QStringList failures;
    // Each write gets its try: one that fails must not leave the mode on
    // manual once the core is gone.
    for (const Json& entry : saved) {
        try {
            auto set = _set(*jsonf::optText(entry, "schema"), *jsonf::optText(entry, "key"),
                            *jsonf::optText(entry, "value"), limits.restore);
            co_await set;
        } catch (const std::exception& e) {
            failures << QString::fromUtf8(e.what());
        }
    }
    if (!failures.isEmpty())
        throw std::runtime_error(failures.join(QStringLiteral("; ")).toStdString());
}

QCoro::Task<void> GnomeSystemProxy::switchOff(SystemProxyLimits limits)
{
    auto set = _set(kProxySchema, QStringLiteral("mode"), quoted(QStringLiteral("none")), limits.restore);
    co_await set;
}
