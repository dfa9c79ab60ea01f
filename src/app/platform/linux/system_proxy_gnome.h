// The system proxy on GNOME and the desktops that share its settings
// (Cinnamon, Budgie, Unity, Pantheon): the org.gnome.system.proxy keys,
// read and written with gsettings. Values are kept in gsettings' own text
// form, so the restore writes back exactly what was read. gsettings prints
// a default for a key the user never set, so dconf (where GNOME keeps the
// keys) tells which were unset: those are reset on restore rather than
// written, and later changes of the defaults still reach the user.
#pragma once

#include "platform/process_runner.h"
#include "platform/system_proxy_backend.h"

#include <memory>

class GnomeSystemProxy : public DesktopProxyBackend
{
public:
    // `dconfPath` empty: the dconf beside gsettings, else on PATH.
    GnomeSystemProxy(std::shared_ptr<ProcessRunner> runner, QString gsettingsPath, QString dconfPath = {});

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
        // Where dconf keeps it (the schemas' fixed paths).
        const char* dconfPath;
    };
    static const std::vector<Key>& keys();
    // The bypass list as a GVariant string array.
    static QString ignoreHostsValue();

private:
    QCoro::Task<void> _set(QString schema, QString key, QString value, std::chrono::milliseconds timeout);
    QCoro::Task<void> _reset(QString schema, QString key, std::chrono::milliseconds timeout);
    // True only when dconf says the user never set the key. Anything
    // unsure (no dconf, another settings back-end, a failed read) is
    // false: writing the value back is the old, safe way.
    QCoro::Task<bool> _isUnset(const Key& key, std::chrono::milliseconds timeout);

    std::shared_ptr<ProcessRunner> m_runner;
    QString m_tool;
    QString m_dconf;
    bool m_dconfProblemLogged = false;
};
