#include "services/system_proxy_service.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/signal_wait.h"
#include "platform/platform_backends.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace {

// The command and its service as they appear in the log. Later arguments
// stay out: an automatic proxy URL may carry credentials.
QString commandText(const QStringList& args)
{
    return QStringLiteral("networksetup ") + args.mid(0, 2).join(QLatin1Char(' '));
}

std::optional<QString> lookup(const QMap<QString, QString>& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

// Holds an operation's place in line; handing it back lets the next one run,
// also when the operation ended with an error.
class SystemProxyService::Turn
{
public:
    explicit Turn(SystemProxyService* service)
        : m_service(service)
    {
    }
    ~Turn()
    {
        if (m_service) {
            ++m_service->m_serving;
            emit m_service->turnAdvanced();
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    QPointer<SystemProxyService> m_service;
};

SystemProxyService::SystemProxyService(std::shared_ptr<ProcessRunner> runner, QObject* parent)
    : QObject(parent)
    , m_runner(runner ? std::move(runner) : std::make_shared<QProcessRunner>())
    , m_choice(choosePlatformSystemProxy())
{
    if (m_choice.kind == SystemProxyKind::gnome || m_choice.kind == SystemProxyKind::kde) {
        m_desktop = makeDesktopProxyBackend(m_choice.kind, m_runner);
        if (!m_desktop)
            m_choice = {SystemProxyKind::none,
                        QStringLiteral("no %1 proxy settings on this system").arg(systemProxyKindName(m_choice.kind))};
    }
}

SystemProxyService::~SystemProxyService() = default;

void SystemProxyService::onStart()
{
    // Not awaited: the first apply queues up behind it anyway.
    QCoro::connect(restoreLeftoverBackup(), this, [](bool) {});
}

QString SystemProxyService::backupFilePath()
{
    return system_proxy_backup_file::path();
}

SystemProxyLimits SystemProxyService::_limits() const
{
    return {readCommandTimeout, applyCommandTimeout, restoreCommandTimeout};
}

DesktopProxyBackend* SystemProxyService::_desktopFor(SystemProxyKind kind)
{
    if (m_desktop && m_desktop->kind() == kind)
        return m_desktop.get();
    if (!m_otherDesktop || m_otherDesktop->kind() != kind)
        m_otherDesktop = makeDesktopProxyBackend(kind, m_runner);
    return m_otherDesktop.get();
}

// ---- the tool --------------------------------------------------------------

QCoro::Task<ProcessResult> SystemProxyService::_runTool(QStringList args, std::chrono::milliseconds timeout,
                                                        ToolUse use)
{
    CheckedToolRun run;
    run.program = AppConfig::get().proxyToolPath;
    run.commandText = commandText(args);
    run.arguments = std::move(args);
    run.timeout = timeout;
    run.needsOutput = use == ToolUse::read;
    // The runner's own error for a tool that cannot start names its path.
    run.nameStartFailure = false;
    auto checked = runCheckedTool(m_runner, std::move(run));
    co_return co_await checked;
}

QCoro::Task<bool> SystemProxyService::_runToolQuietly(QStringList args, std::chrono::milliseconds timeout)
{
    try {
        auto run = _runTool(std::move(args), timeout, ToolUse::write);
        co_await run;
        co_return true;
    } catch (const std::exception& e) {
        AppLogger::proxy(QStringLiteral("networksetup failed: %1").arg(QString::fromUtf8(e.what())), AppLogLevel::warn);
        co_return false;
    }
}

QCoro::Task<QStringList> SystemProxyService::_getMacNetworkServices()
{
    auto run = _runTool({QStringLiteral("-listallnetworkservices")}, readCommandTimeout, ToolUse::read);
    const ProcessResult result = co_await run;
    co_return networksetup::parseServiceList(QString::fromUtf8(result.standardOutput));
}

QCoro::Task<QMap<QString, QString>> SystemProxyService::_networksetupGet(QStringList args)
{
    auto run = _runTool(std::move(args), readCommandTimeout, ToolUse::read);
    const ProcessResult result = co_await run;
    co_return networksetup::parseOutput(QString::fromUtf8(result.standardOutput));
}

QCoro::Task<MacProxyBackup> SystemProxyService::_readMacProxyState()
{
    auto listing = _getMacNetworkServices();
    const QStringList services = co_await listing;
    MacProxyBackup states;
    for (const QString& service : services) {
        MacProxyServiceState s;
        auto webQuery = _networksetupGet({QStringLiteral("-getwebproxy"), service});
        const auto web = co_await webQuery;
        s.webEnabled = networksetup::parseEnabled(lookup(web, QStringLiteral("Enabled")));
        s.webServer = networksetup::normalizeProxyHost(lookup(web, QStringLiteral("Server")));
        s.webPort = networksetup::parsePort(lookup(web, QStringLiteral("Port")));

        auto secureQuery = _networksetupGet({QStringLiteral("-getsecurewebproxy"), service});
        const auto secure = co_await secureQuery;
        s.secureWebEnabled = networksetup::parseEnabled(lookup(secure, QStringLiteral("Enabled")));
        s.secureWebServer = networksetup::normalizeProxyHost(lookup(secure, QStringLiteral("Server")));
        s.secureWebPort = networksetup::parsePort(lookup(secure, QStringLiteral("Port")));

        auto socksQuery = _networksetupGet({QStringLiteral("-getsocksfirewallproxy"), service});
        const auto socks = co_await socksQuery;
        s.socksEnabled = networksetup::parseEnabled(lookup(socks, QStringLiteral("Enabled")));
        s.socksServer = networksetup::normalizeProxyHost(lookup(socks, QStringLiteral("Server")));
        s.socksPort = networksetup::parsePort(lookup(socks, QStringLiteral("Port")));

        auto urlQuery = _networksetupGet({QStringLiteral("-getautoproxyurl"), service});
        const auto url = co_await urlQuery;
        s.autoProxyUrl = networksetup::normalizeProxyHost(lookup(url, QStringLiteral("URL")));

        // macOS's tool has no -getautoproxystate and answers "The parameters
        // were not valid.": that is not a failed read, since the URL query's
        // own "Enabled" line already tells the state.
        bool stateEnabled = false;
        try {
            auto stateQuery = _networksetupGet({QStringLiteral("-getautoproxystate"), service});
            const auto state = co_await stateQuery;
            stateEnabled = networksetup::parseEnabled(lookup(state, QStringLiteral("Enabled")));
        } catch (const std::exception& e) {
            if (!m_autoProxyStateLogged) {
                m_autoProxyStateLogged = true;
                AppLogger::proxy(QStringLiteral("Automatic proxy state read from -getautoproxyurl instead: %1")
                                     .arg(QString::fromUtf8(e.what())),
                                 AppLogLevel::debug);
            }
        }
        s.autoProxyEnabled = stateEnabled || networksetup::parseEnabled(lookup(url, QStringLiteral("Enabled")));

        // Kept so the restore puts the user's own list back after the
        // client's (the tool prints a sentence when there is none).
        auto bypassQuery =
            _runTool({QStringLiteral("-getproxybypassdomains"), service}, readCommandTimeout, ToolUse::read);
        const ProcessResult bypass = co_await bypassQuery;
        s.bypassDomains = networksetup::parseBypassDomains(QString::fromUtf8(bypass.standardOutput));

        states.emplace_back(service, s);
    }
    co_return states;
}

QCoro::Task<bool> SystemProxyService::_applyMacSystemProxy(int port)
{
    QStringList services;
    try {
        auto listing = _getMacNetworkServices();
        services = co_await listing;
    } catch (const std::exception& e) {
        throw ApplyFailure(QStringLiteral("listing the network services"), QString::fromUtf8(e.what()));
    }
    const QString portText = QString::number(port);
    bool allSet = true;
    for (const QString& service : services) {
        const QList<QStringList> commands = {
            {QStringLiteral("-setautoproxystate"), service, QStringLiteral("off")},
            // Before the proxies go on: the LAN never goes through the core.
            QStringList{QStringLiteral("-setproxybypassdomains"), service} + systemProxyBypassList(),
            {QStringLiteral("-setwebproxy"), service, kLoopbackHost, portText},
            {QStringLiteral("-setwebproxystate"), service, QStringLiteral("on")},
            {QStringLiteral("-setsecurewebproxy"), service, kLoopbackHost, portText},
            {QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("on")},
            {QStringLiteral("-setsocksfirewallproxy"), service, kLoopbackHost, portText},
            {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("on")},
        };
        try {
            for (const QStringList& command : commands) {
                auto run = _runTool(command, applyCommandTimeout, ToolUse::write);
                co_await run;
            }
        } catch (const std::exception& e) {
            allSet = false;
            AppLogger::proxyError(QStringLiteral("Failed to apply proxy on service %1").arg(service),
                                  QString::fromUtf8(e.what()));
        }
    }
    co_return allSet;
}

QCoro::Task<void> SystemProxyService::_restoreMacSystemProxy(MacProxyBackup backup)
{
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    QStringList failures;
    for (const auto& entry : backup) {
        // Named references rather than a structured binding: the lambda below
        // captures them, which clang (the fuzz build) accepts only from 16 on.
        const QString& service = entry.first;
        const auto& s = entry.second;
        QList<QStringList> commands;
        if (s.autoProxyUrl)
            commands << QStringList{QStringLiteral("-setautoproxyurl"), service, *s.autoProxyUrl};
        commands << QStringList{QStringLiteral("-setautoproxystate"), service, onOff(s.autoProxyEnabled)};
        // "Empty" is the tool's word for clearing the list.
        if (s.bypassDomains)
            commands << (QStringList{QStringLiteral("-setproxybypassdomains"), service} +
                         (s.bypassDomains->isEmpty() ? QStringList{QStringLiteral("Empty")} : *s.bypassDomains));
        const auto kind = [&](const QString& set, const QString& setState, bool enabled,
                              const std::optional<QString>& server, const std::optional<qint64>& port) {
            if (enabled && server && port) {
                commands << QStringList{set, service, *server, QString::number(*port)};
                commands << QStringList{setState, service, QStringLiteral("on")};
            } else {
                commands << QStringList{setState, service, QStringLiteral("off")};
            }
        };
        kind(QStringLiteral("-setwebproxy"), QStringLiteral("-setwebproxystate"), s.webEnabled, s.webServer, s.webPort);
        kind(QStringLiteral("-setsecurewebproxy"), QStringLiteral("-setsecurewebproxystate"), s.secureWebEnabled,
             s.secureWebServer, s.secureWebPort);
        kind(QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("-setsocksfirewallproxystate"), s.socksEnabled,
             s.socksServer, s.socksPort);
        // Every command gets its try: one that hangs or fails must not keep
        // the rest of this service, or the services after it, on the
        // client's port once the core is gone.
        for (const QStringList& command : commands) {
            try {
                auto run = _runTool(command, restoreCommandTimeout, ToolUse::write);
                co_await run;
            } catch (const std::exception& e) {
                failures << QString::fromUtf8(e.what());
            }
        }
    }
    if (!failures.isEmpty())
        throw std::runtime_error(failures.join(QStringLiteral("; ")).toStdString());
}

QCoro::Task<void> SystemProxyService::_proxyManagerCleanup()
{
    auto listing = _getMacNetworkServices();
    const QStringList services = co_await listing;
    bool allDone = true;
    for (const QString& service : services) {
        // The four switches of one service go out together.
        auto a = _runToolQuietly({QStringLiteral("-setautoproxystate"), service, QStringLiteral("off")},
                                 restoreCommandTimeout);
        auto b = _runToolQuietly({QStringLiteral("-setwebproxystate"), service, QStringLiteral("off")},
                                 restoreCommandTimeout);
        auto c = _runToolQuietly({QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("off")},
                                 restoreCommandTimeout);
        auto d = _runToolQuietly({QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("off")},
                                 restoreCommandTimeout);
        const bool ra = co_await a;
        const bool rb = co_await b;
        const bool rc = co_await c;
        const bool rd = co_await d;
        allDone = allDone && ra && rb && rc && rd;
    }
    if (!allDone)
        throw std::runtime_error("some proxy states could not be switched off");
}

// ---- desktop back-ends ------------------------------------------------------

QCoro::Task<void> SystemProxyService::_applyDesktopProxy(int port)
{
    QString failure;
    try {
        auto apply = m_desktop->applyProxy(port, _limits());
        co_await apply;
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Unlike one macOS service among several, a desktop has one set of
    // settings: a half-written one is put back at once rather than left
    // pointing some programs at the core.
    try {
        auto rollBack = m_desktop->restoreSettings(*m_desktopBackup, _limits());
        co_await rollBack;
        system_proxy_backup_file::remove();
    } catch (const std::exception& e) {
        // The backup file stays: the next apply or start tries again.
        AppLogger::proxyError(QStringLiteral("Failed to restore system proxy"), QString::fromUtf8(e.what()));
    }
    throw ApplyFailure(QStringLiteral("writing the proxy settings"), failure);
}

QCoro::Task<void> SystemProxyService::_restoreSaved(SavedProxySettings saved)
{
    if (saved.kind == SystemProxyKind::networksetup) {
        auto restore = _restoreMacSystemProxy(std::move(saved.mac));
        co_await restore;
        co_return;
    }
    DesktopProxyBackend* backend = _desktopFor(saved.kind);
    if (!backend)
        throw std::runtime_error(
            QStringLiteral("no %1 proxy settings on this system").arg(systemProxyKindName(saved.kind)).toStdString());
    auto restore = backend->restoreSettings(std::move(saved.desktop), _limits());
    co_await restore;
}

// ---- backup file -----------------------------------------------------------

std::optional<SavedProxySettings> SystemProxyService::_readBackupFile(QString* problem)
{
    return system_proxy_backup_file::read([this](SystemProxyKind kind) { return _desktopFor(kind); }, problem);
}

bool SystemProxyService::_writeBackupFile(QString* problem) const
{
    SavedProxySettings saved;
    saved.kind = m_choice.kind;
    if (m_choice.kind == SystemProxyKind::networksetup)
        saved.mac = *m_backup;
    else
        saved.desktop = *m_desktopBackup;
    return system_proxy_backup_file::write(saved, problem);
}

QString SystemProxyService::_setUnreadableBackupAside()
{
    // It can never be restored from, but it may be the only record of the
    // user's settings: kept for a human rather than dropped or overwritten.
    return system_proxy_backup_file::setAside(QStringLiteral(".unreadable"));
}

// ---- operations ------------------------------------------------------------

QCoro::Task<void> SystemProxyService::_backupSystemProxy()
{
    // A backup file still on disk (a restore that failed) describes the
    // settings from before the client touched them; reading the settings
    // now would only find the client's own loopback settings.
    QString problem;
    if (auto leftover = _readBackupFile(&problem)) {
        if (leftover->kind == m_choice.kind) {
            if (leftover->kind == SystemProxyKind::networksetup)
                m_backup = std::move(leftover->mac);
            else
                m_desktopBackup = std::move(leftover->desktop);
            m_backupFromLeftover = true;
            co_return;
        }
        // Left by a run that drove other settings (another desktop): those
        // are put back by their own back-end before this one's are read.
        try {
            auto restore = _restoreSaved(std::move(*leftover));
            co_await restore;
            system_proxy_backup_file::remove();
        } catch (const std::exception& e) {
            const QString aside = system_proxy_backup_file::setAside(QStringLiteral(".unrestored"));
            AppLogger::proxyError(QStringLiteral("Failed to restore system proxy"),
                                  QStringLiteral("%1; backup kept as %2").arg(QString::fromUtf8(e.what()), aside));
        }
    } else if (!problem.isEmpty()) {
        // The fresh backup is about to take the file's place.
        const QString aside = _setUnreadableBackupAside();
        AppLogger::proxyError(QStringLiteral("Unreadable system proxy backup file, kept as %1").arg(aside), problem);
    }
    if (m_choice.kind == SystemProxyKind::networksetup) {
        auto read = _readMacProxyState();
        MacProxyBackup states = co_await read;
        m_backup = std::move(states);
    } else {
        auto read = m_desktop->readSettings(_limits());
        Json settings = co_await read;
        m_desktopBackup = std::move(settings);
    }
    m_backupFromLeftover = false;
}

QCoro::Task<void> SystemProxyService::_waitForTurn(quint64 ticket)
{
    while (m_serving != ticket) {
        auto advanced = nextSignal(this, &SystemProxyService::turnAdvanced);
        co_await advanced;
    }
}

QCoro::Task<bool> SystemProxyService::applySystemProxy(int port)
{
    const quint64 ticket = m_nextTicket++;
    auto wait = _waitForTurn(ticket);
    co_await wait;
    Turn turn(this);

    if (m_applied)
        co_return true;
    if (m_choice.kind == SystemProxyKind::none) {
        // The connection still works for programs pointed at the port.
        if (port > 0 && !m_noneLogged) {
            m_noneLogged = true;
            AppLogger::proxy(QStringLiteral("System proxy not set: %1; programs can use the proxy at %2:%3")
                                 .arg(m_choice.reason, kLoopbackHost)
                                 .arg(port),
                             AppLogLevel::warn);
        }
        co_return true;
    }
    try {
        auto backup = _backupSystemProxy();
        co_await backup;
    } catch (const std::exception& e) {
        // Nothing was changed. A failed read is never taken for "no proxy
        // set": the restore would then switch the user's own proxy off.
        _logApplyFailure(ApplyFailure(QStringLiteral("reading the current settings"), QString::fromUtf8(e.what())));
        co_return false;
    }
    if (port <= 0)
        co_return true;

    AppLogger::proxy(QStringLiteral("Applying system proxy: %1:%2").arg(kLoopbackHost).arg(port));
    QString problem;
    // On disk before the first write, so a crash halfway through is repaired
    // too.
    if (!m_backupFromLeftover && !_writeBackupFile(&problem))
        AppLogger::proxyError(QStringLiteral("Failed to save system proxy backup"), problem);
    try {
        bool allSet = true;
        if (m_choice.kind == SystemProxyKind::networksetup) {
            auto apply = _applyMacSystemProxy(port);
            allSet = co_await apply;
        } else {
            auto apply = _applyDesktopProxy(port);
            co_await apply;
        }
        // Set even when some macOS services failed: the others were changed
        // and the restore must put them back.
        m_applied = true;
        if (allSet)
            AppLogger::proxy(QStringLiteral("System proxy applied successfully"));
        co_return allSet;
    } catch (const ApplyFailure& failure) {
        _logApplyFailure(failure);
    } catch (const std::exception& e) {
        _logApplyFailure(ApplyFailure(QStringLiteral("writing the proxy settings"), QString::fromUtf8(e.what())));
    }
    // macOS: nothing was written (the service listing failed), so a backup
    // file made for this apply has nothing to repair. A desktop back-end has
    // already rolled back and removed it if it could.
    if (!m_backupFromLeftover && m_choice.kind == SystemProxyKind::networksetup)
        system_proxy_backup_file::remove();
    co_return false;
}

QString SystemProxyService::_backendName() const
{
    return m_desktop ? m_desktop->displayName() : systemProxyKindName(m_choice.kind);
}

void SystemProxyService::_logApplyFailure(const ApplyFailure& failure) const
{
    AppLogger::proxyError(QStringLiteral("Failed to apply system proxy (%1, %2)").arg(_backendName(), failure.step),
                          failure.error);
}

QCoro::Task<void> SystemProxyService::restoreSystemProxy()
{
    const quint64 ticket = m_nextTicket++;
    auto wait = _waitForTurn(ticket);
    co_await wait;
    Turn turn(this);

    if (!m_applied)
        co_return;
    AppLogger::proxy(QStringLiteral("Restoring system proxy"));
    try {
        if (m_choice.kind != SystemProxyKind::networksetup) {
            if (m_desktopBackup) {
                auto restore = m_desktop->restoreSettings(*m_desktopBackup, _limits());
                co_await restore;
            } else {
                auto off = m_desktop->switchOff(_limits());
                co_await off;
            }
        } else if (!m_backup) {
            auto cleanup = _proxyManagerCleanup();
            co_await cleanup;
        } else {
            auto restore = _restoreMacSystemProxy(*m_backup);
            co_await restore;
        }
        system_proxy_backup_file::remove();
    } catch (const std::exception& e) {
        // The file stays: the next apply, or the next start, tries again.
        AppLogger::proxyError(QStringLiteral("Failed to restore system proxy"), QString::fromUtf8(e.what()));
    }
    m_applied = false;
    m_backup.reset();
    m_desktopBackup.reset();
    m_backupFromLeftover = false;
}

QCoro::Task<bool> SystemProxyService::restoreLeftoverBackup()
{
    const quint64 ticket = m_nextTicket++;
    auto wait = _waitForTurn(ticket);
    co_await wait;
    Turn turn(this);
    auto restore = _restoreLeftoverInTurn();
    const bool ok = co_await restore;
    co_return ok;
}

QCoro::Task<bool> SystemProxyService::_restoreLeftoverInTurn()
{
    // While applied, the file belongs to this run.
    if (m_applied || !QFile::exists(backupFilePath()))
        co_return true;
    QString problem;
    auto leftover = _readBackupFile(&problem);
    if (!leftover) {
        const QString aside = _setUnreadableBackupAside();
        AppLogger::proxyError(QStringLiteral("Failed to restore system proxy"),
                              QStringLiteral("unreadable backup file, kept as %1: %2").arg(aside, problem));
        co_return false;
    }
    AppLogger::proxy(QStringLiteral("Restoring system proxy left applied by an earlier run"));
    try {
        auto restore = _restoreSaved(std::move(*leftover));
        co_await restore;
    } catch (const std::exception& e) {
        AppLogger::proxyError(QStringLiteral("Failed to restore system proxy"), QString::fromUtf8(e.what()));
        co_return false;
    }
    system_proxy_backup_file::remove();
    co_return true;
}
