// The system proxy on KDE Plasma: the "Proxy Settings" group of kioslaverc,
// read with kreadconfig5/6 and written with kwriteconfig5/6, followed by the
// signal that makes running KDE programs read it again. A key the user never
// set is deleted again on restore rather than written with a default, and a
// kioslaverc the apply created is removed when nothing else went into it.
// The record kept: {"fileExisted": bool, "keys": [{"key", "value"}...]}
// (older backups: the bare list).
#pragma once

#include "platform/process_runner.h"
#include "platform/system_proxy_backend.h"

#include <memory>

class KdeSystemProxy : public DesktopProxyBackend
{
public:
    struct Tools
    {
        QString kreadconfig;
        QString kwriteconfig;
        QString dbusSend;
    };
    KdeSystemProxy(std::shared_ptr<ProcessRunner> runner, Tools tools);

    SystemProxyKind kind() const override { return SystemProxyKind::kde; }
    QString displayName() const override { return QStringLiteral("KDE proxy settings"); }
    QCoro::Task<Json> readSettings(SystemProxyLimits limits) override;
    void checkSettings(const Json& saved) const override;
    QCoro::Task<void> applyProxy(int port, SystemProxyLimits limits) override;
    QCoro::Task<void> restoreSettings(Json saved, SystemProxyLimits limits) override;
    QCoro::Task<void> switchOff(SystemProxyLimits limits) override;

    static inline const QString kFile = QStringLiteral("kioslaverc");
    static inline const QString kGroup = QStringLiteral("Proxy Settings");
    // The keys kept and written, ProxyType (the switch) last.
    static const QStringList& keys();
    // What the client writes for `port`, key by key in keys() order.
    static QStringList appliedValues(int port);
    // kioslaverc in the user's configuration folder.
    static QString filePath();

private:
    // Throw DecodeError for a record of another shape.
    static const Json& _keysOf(const Json& saved);
    static bool _fileExisted(const Json& saved);
    void _removeFileIfEmpty();
    // `value` none: the key is deleted.
    QCoro::Task<void> _write(QString key, std::optional<QString> value, std::chrono::milliseconds timeout);
    // Tells running KDE programs to read kioslaverc again; a failure is only
    // logged (the file is right, programs started later read it).
    QCoro::Task<void> _notify(std::chrono::milliseconds timeout);

    std::shared_ptr<ProcessRunner> m_runner;
    Tools m_tools;
};
