// The macOS system proxy while a connection is up: every enabled network
// service is pointed at the core's local mixed port through the networksetup
// tool, after its previous settings were read and kept; they are written back
// when the connection ends. The kept settings also go to a file in the
// runtime directory while applied, so a run that ends without restoring
// (crash, forced quit) is repaired at the next start.
#pragma once

#include "platform/process_runner.h"
#include "services/networksetup_parsing.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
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
    static inline const QString kBackupFileName = QStringLiteral("system_proxy_backup.json");

    // `runner` defaults to the QProcess back-end.
    explicit SystemProxyService(std::shared_ptr<ProcessRunner> runner = nullptr, QObject* parent = nullptr);
    ~SystemProxyService() override;

    // Registry start hook: restores what an earlier run left applied.
    void onStart();

    QCoro::Task<void> applySystemProxy(int port);
    QCoro::Task<void> restoreSystemProxy();
    // Restores and removes a backup file left by an earlier run; true when
    // there was none or it was restored. A failed restore keeps the file.
    QCoro::Task<bool> restoreLeftoverBackup();

    bool isApplied() const { return m_applied; }
    const std::optional<MacProxyBackup>& backup() const { return m_backup; }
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
    QCoro::Task<void> _applyMacSystemProxy(int port);
    QCoro::Task<void> _restoreMacSystemProxy(MacProxyBackup backup);
    QCoro::Task<void> _proxyManagerCleanup();

    class Turn;
    QCoro::Task<void> _waitForTurn(quint64 ticket);
    // A read also fails when it prints nothing; any command fails when the
    // tool crashes or exits non-zero. Throws then, naming the command.
    enum class ToolUse { read, write };
    QCoro::Task<ProcessResult> _runTool(QStringList args, std::chrono::milliseconds timeout, ToolUse use);
    static QString _describeFailure(const QStringList& args, const ProcessResult& result);
    QCoro::Task<bool> _runToolQuietly(QStringList args, std::chrono::milliseconds timeout);
    QCoro::Task<bool> _restoreLeftoverInTurn();

    static std::optional<MacProxyBackup> _readBackupFile(QString* problem);
    static bool _writeBackupFile(const MacProxyBackup& backup, QString* problem);
    static void _removeBackupFile();
    // Moves the backup file out of the way; returns where it went.
    static QString _setUnreadableBackupAside();

    std::shared_ptr<ProcessRunner> m_runner;
    bool m_applied = false;
    std::optional<MacProxyBackup> m_backup;
    // The backup came from a file an earlier run (or a failed restore) left:
    // it still describes the settings from before the client changed them.
    bool m_backupFromLeftover = false;

    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};
