// The system proxy on GNOME and the desktops that share its settings
// (Cinnamon, Budgie, Unity, Pantheon): the org.gnome.system.proxy keys,
// read and written with gsettings. Values are kept in gsettings' own text
// form, so the restore writes back exactly what was read.
#pragma once

#include "platform/process_runner.h"
#include "platform/system_proxy_backend.h"

#include <memory>

class GnomeSystemProxy : public DesktopProxyBackend
{
public:
    GnomeSystemProxy(std::shared_ptr<ProcessRunner> runner, QString gsettingsPath);

    SystemProxyKind kind() const override { return SystemProxyKind::gnome; }
    QString displayName() const override { return QStringLiteral("GNOME proxy settings"); }
    QCoro::Task<Json> readSettings(SystemProxyLimits limits) override;
    void checkSettings(const Json& saved) const override;
    QCoro::Task<void> applyProxy(int port, SystemProxyLimits limits) override;
    QCoro::Task<void> restoreSettings(Json saved, SystemProxyLimits limits) override;
    QCoro::Task<void> switchOff(SystemProxyLimits limits) override;

    // The keys kept and written, "mode" last so that the switch to (or back
    // to) manual comes once the hosts and ports are in place.
    struct Key
    {
        const char* schema;
        const char* key;
    };
    static const std::vector<Key>& keys();
    // The bypass list as a GVariant string array.
    static QString ignoreHostsValue();

private:
    QCoro::Task<void> _set(QString schema, QString key, QString value, std::chrono::milliseconds timeout);

    std::shared_ptr<ProcessRunner> m_runner;
    QString m_tool;
};
