// The system proxy while a connection is up. On macOS every enabled network
// service is pointed at the core's local mixed port through the networksetup
// tool, after its previous settings were read and kept; they are written back
// when the connection ends. On a Linux desktop a back-end does the same with
// the desktop's own settings (GNOME, KDE: platform/linux/), chosen by the
// platform factory; without one the core's port is only logged. The kept
// settings also go to a file in the runtime directory while applied, so a
// run that ends without restoring (crash, forced quit) is repaired at the
// next start. Operations run one at a time, in the order they were asked.
#pragma once

#include "platform/process_runner.h"
#include "platform/system_proxy_backend.h"
#include "services/networksetup_parsing.h"
#include "services/system_proxy_backup_file.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class SystemProxyService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kApplyCommandTimeout{3000};
    // Reads and restore writes are bounded too: operations run one after
    // another, so a tool that never returns would otherwise hold up every
    // later apply and restore for good. Each restore command has its own
    // limit, and the restore goes on past one that ran out.
    static constexpr std::chrono::milliseconds kReadCommandTimeout{10000};
    static constexpr std::chrono::milliseconds kRestoreCommandTimeout{10000};
    static inline const QString kLoopbackHost = QStringLiteral("127.0.0.1");
    static inline const QString kBackupFileName = system_proxy_backup_file::kFileName;

    // `runner` defaults to the QProcess back-end.
    explicit SystemProxyService(std::shared_ptr<ProcessRunner> runner = nullptr, QObject* parent = nullptr);
    ~SystemProxyService() override;

    // Registry start hook: restores what an earlier run left applied.
    void onStart();

    // False when a read or a write failed and the system proxy (or, on
    // macOS, some service's) was left as it was; the failure is logged.
    QCoro::Task<bool> applySystemProxy(int port);
    QCoro::Task<void> restoreSystemProxy();
    // Restores and removes a backup file left by an earlier run; true when
    // there was none or it was restored. A failed restore keeps the file.
    QCoro::Task<bool> restoreLeftoverBackup();

    bool isApplied() const { return m_applied; }
    // The back-end in use, chosen at construction.
    SystemProxyKind kind() const { return m_choice.kind; }
    // The macOS tool's backup; a desktop back-end's is desktopBackup().
    const std::optional<MacProxyBackup>& backup() const { return m_backup; }
    const std::optional<Json>& desktopBackup() const { return m_desktopBackup; }
    static QString backupFilePath();

    // Tests may shorten these.
    std::chrono::milliseconds applyCommandTimeout = kApplyCommandTimeout;
    std::chrono::milliseconds readCommandTimeout = kReadCommandTimeout;
    std::chrono::milliseconds restoreCommandTimeout = kRestoreCommandTimeout;

signals:
    // An operation finished and the next one in line may run.
    void turnAdvanced();

private:
    QCoro::Task<QStringList> _getMacNetworkServices();
    QCoro::Task<QMap<QString, QString>> _networksetupGet(QStringList args);
    QCoro::Task<MacProxyBackup> _readMacProxyState();
    QCoro::Task<void> _backupSystemProxy();
    // False when some service could not be set (each is logged); throws
    // ApplyFailure when the services cannot be listed.
    QCoro::Task<bool> _applyMacSystemProxy(int port);
    QCoro::Task<void> _restoreMacSystemProxy(MacProxyBackup backup);
    QCoro::Task<void> _proxyManagerCleanup();
    QCoro::Task<void> _applyDesktopProxy(int port);
    SystemProxyLimits _limits() const;
    DesktopProxyBackend* _desktopFor(SystemProxyKind kind);
    // Writes back settings kept in the backup file, by the back-end that
    // kept them; throws when that fails.
    QCoro::Task<void> _restoreSaved(SavedProxySettings saved);

    // Why an apply stopped: the step and the tool's failure, for the one
    // log line that names the back-end too.
    struct ApplyFailure : std::runtime_error
    {
        ApplyFailure(QString step_, QString error_)
            : std::runtime_error(error_.toStdString())
            , step(std::move(step_))
            , error(std::move(error_))
        {
        }
        QString step;
        QString error;
    };
    QString _backendName() const;
    void _logApplyFailure(const ApplyFailure& failure) const;

    class Turn;
    QCoro::Task<void> _waitForTurn(quint64 ticket);
    // A read also fails when it prints nothing; any command fails when the
    // tool crashes or exits non-zero. Throws then, naming the command.
    enum class ToolUse { read, write };
    QCoro::Task<ProcessResult> _runTool(QStringList args, std::chrono::milliseconds timeout, ToolUse use);
    QCoro::Task<bool> _runToolQuietly(QStringList args, std::chrono::milliseconds timeout);
    QCoro::Task<bool> _restoreLeftoverInTurn();

    std::optional<SavedProxySettings> _readBackupFile(QString* problem);
    bool _writeBackupFile(QString* problem) const;
    // Moves an unreadable backup file out of the way; returns where it went.
    static QString _setUnreadableBackupAside();

    std::shared_ptr<ProcessRunner> m_runner;
    SystemProxyChoice m_choice;
    std::unique_ptr<DesktopProxyBackend> m_desktop;
    // A back-end of another kind, for a backup file an earlier run left.
    std::unique_ptr<DesktopProxyBackend> m_otherDesktop;
    bool m_noneLogged = false;
    bool m_autoProxyStateLogged = false;
    bool m_applied = false;
    std::optional<MacProxyBackup> m_backup;
    std::optional<Json> m_desktopBackup;
    // The backup came from a file an earlier run (or a failed restore) left:
    // it still describes the settings from before the client changed them.
    bool m_backupFromLeftover = false;

    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};
