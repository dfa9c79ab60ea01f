#include "platform/linux/system_proxy_kde.h"

#include "common/app_logger.h"
#include "platform/linux/desktop_proxy_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// kreadconfig prints its --default for a key that is absent; a value no
// one would set tells "absent" apart from "set to empty".
const QString kAbsent = QStringLiteral("(corvane: not set)");

} // namespace

KdeSystemProxy::KdeSystemProxy(std::shared_ptr<ProcessRunner> runner, Tools tools)
    : m_runner(std::move(runner))
    , m_tools(std::move(tools))
{
}

const QStringList& KdeSystemProxy::keys()
{
    // ReversedException true would turn NoProxyFor into "only these go
    // through the proxy".
    static const QStringList list = {
        QStringLiteral("httpProxy"),  QStringLiteral("httpsProxy"),        QStringLiteral("socksProxy"),
        QStringLiteral("NoProxyFor"), QStringLiteral("ReversedException"), QStringLiteral("ProxyType"),
    };
    return list;
}

QStringList KdeSystemProxy::appliedValues(int port)
{
    // KDE's own form: scheme and host, a space, the port. ProxyType 1 is
    // "use manually specified proxy configuration".
    const QString address = QStringLiteral("127.0.0.1 %1").arg(port);
    return {QStringLiteral("http://") + address,
            QStringLiteral("http://") + address,
            QStringLiteral("socks://") + address,
            systemProxyBypassList().join(QLatin1Char(',')),
            QStringLiteral("false"),
            QStringLiteral("1")};
}

QString KdeSystemProxy::filePath()
{
    // Where KConfig writes it: $XDG_CONFIG_HOME, else ~/.config.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(kFile);
}

QCoro::Task<Json> KdeSystemProxy::readSettings(SystemProxyLimits limits)
{
    // Before any tool runs: a file the apply creates is removed again by the
    // restore when it holds nothing else.
    const bool fileExisted = QFileInfo::exists(filePath());
    Json saved = Json::array();
    for (const QString& key : keys()) {
        desktop_proxy::ToolCall call{m_tools.kreadconfig,
                                     {QStringLiteral("--file"), kFile, QStringLiteral("--group"), kGroup,
                                      QStringLiteral("--key"), key, QStringLiteral("--default"), kAbsent},
                                     6};
        // An empty value prints nothing: only the exit status tells a failure.
        auto run = desktop_proxy::runTool(m_runner, call, limits.read, false);
        const ProcessResult result = co_await run;
        const QString value = desktop_proxy::outputText(result);
        saved.push_back(
            Json{{"key", key.toStdString()}, {"value", value == kAbsent ? Json(nullptr) : Json(value.toStdString())}});
    }
    co_return Json{{"fileExisted", fileExisted}, {"keys", std::move(saved)}};
}

const Json& KdeSystemProxy::_keysOf(const Json& saved)
{
    // Backups from before the file was tracked are the bare list.
    if (saved.is_array())
        return saved;
    jsonf::requireObject(saved, "KDE proxy settings");
    const Json* list = jsonf::member(saved, "keys");
    if (!list || !list->is_array())
        throw DecodeError("keys", "array");
    return *list;
}

bool KdeSystemProxy::_fileExisted(const Json& saved)
{
    return saved.is_array() || jsonf::optBool(saved, "fileExisted").value_or(true);
}

void KdeSystemProxy::checkSettings(const Json& saved) const
{
    const Json& list = _keysOf(saved);
    (void)_fileExisted(saved);
    for (const Json& entry : list) {
        jsonf::requireObject(entry, "KDE proxy setting");
        const auto key = jsonf::optText(entry, "key");
        if (!key || !keys().contains(*key))
            throw DecodeError("key", "one of the Proxy Settings keys");
        // Null (absent before) or a one-line text.
        const auto value = jsonf::optText(entry, "value");
        if (value && value->contains(QLatin1Char('\n')))
            throw DecodeError("value", "one line of text");
    }
}

QCoro::Task<void> KdeSystemProxy::_write(QString key, std::optional<QString> value, std::chrono::milliseconds timeout)
{
    QStringList args{QStringLiteral("--file"), kFile, QStringLiteral("--group"), kGroup, QStringLiteral("--key"), key};
    if (!value) {
        args << QStringLiteral("--delete");
    } else {
        // A value that starts with '-' would be read as an option.
        if (value->startsWith(QLatin1Char('-')))
            args << QStringLiteral("--");
        args << *value;
    }
    desktop_proxy::ToolCall call{m_tools.kwriteconfig, args, 6};
    auto run = desktop_proxy::runTool(m_runner, call, timeout, false);
    co_await run;
}

QCoro::Task<void> KdeSystemProxy::_notify(std::chrono::milliseconds timeout)
{
    // KIO (KF5 and KF6 alike) listens for this signal on the session bus.
    desktop_proxy::ToolCall call{
        m_tools.dbusSend,
        {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
         QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")},
        4};
    try {
        auto run = desktop_proxy::runTool(m_runner, call, timeout, false);
        co_await run;
    } catch (const std::exception& e) {
        AppLogger::proxy(
            QStringLiteral("KDE programs were not told of the new proxy settings: %1").arg(QString::fromUtf8(e.what())),
            AppLogLevel::warn);
    }
}

QCoro::Task<void> KdeSystemProxy::applyProxy(int port, SystemProxyLimits limits)
{
    const QStringList values = appliedValues(port);
    for (qsizetype i = 0; i < keys().size(); ++i) {
        auto write = _write(keys().at(i), values.at(i), limits.apply);
        co_await write;
    }
    auto notify = _notify(limits.apply);
    co_await notify;
}

QCoro::Task<void> KdeSystemProxy::restoreSettings(Json saved, SystemProxyLimits limits)
{
    checkSettings(saved);
    QStringList failures;
    // Each write gets its try: one that fails must not leave ProxyType on
    // manual once the core is gone.
    for (const Json& entry : _keysOf(saved)) {
        try {
            auto write = _write(*jsonf::optText(entry, "key"), jsonf::optText(entry, "value"), limits.restore);
            co_await write;
        } catch (const std::exception& e) {
            failures << QString::fromUtf8(e.what());
        }
    }
    if (!_fileExisted(saved))
        _removeFileIfEmpty();
    auto notify = _notify(limits.restore);
    co_await notify;
    if (!failures.isEmpty())
        throw std::runtime_error(failures.join(QStringLiteral("; ")).toStdString());
}

void KdeSystemProxy::_removeFileIfEmpty()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // KConfig drops a group with no keys and leaves an empty file once the
    // last key is deleted; group headers, comments and blank lines are no
    // one's settings. Anything else was written since the apply: kept.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith('[') && !line.startsWith('#'))
            return;
    }
    file.close();
    if (!file.remove())
        AppLogger::proxy(QStringLiteral("Could not remove the empty %1 the proxy settings created: %2")
                             .arg(filePath(), file.errorString()),
                         AppLogLevel::warn);
}

QCoro::Task<void> KdeSystemProxy::switchOff(SystemProxyLimits limits)
{
    auto write = _write(QStringLiteral("ProxyType"), QStringLiteral("0"), limits.restore);
    co_await write;
    auto notify = _notify(limits.restore);
    co_await notify;
}
