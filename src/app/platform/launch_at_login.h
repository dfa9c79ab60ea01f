// Launch at login: registers the running program with the operating system
// so that it starts when the user logs in, and removes that registration.
// macOS uses a LaunchAgent property list in ~/Library/LaunchAgents; Linux an
// XDG autostart desktop entry. Both write and delete real files.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class LaunchAtLogin
{
public:
    virtual ~LaunchAtLogin() = default;

    // Writes (or rewrites) the registration; false when it cannot be
    // written (the reason goes to the log).
    virtual bool enable() = 0;
    // Removes the registration; true when none is left.
    virtual bool disable() = 0;
    virtual bool isEnabled() const = 0;
    // The file that holds the registration.
    virtual QString registrationPath() const = 0;

    // Whether `appName` can name a registration file without leaving its
    // folder.
    static bool isPlainName(const QString& appName);
};

// A registration that is one file the system reads at login.
class LaunchAtLoginFile : public LaunchAtLogin
{
public:
    bool enable() override;
    bool disable() override;
    bool isEnabled() const override;
    QString registrationPath() const override;

    const QString& appName() const { return m_appName; }
    const QString& executablePath() const { return m_executablePath; }

protected:
    LaunchAtLoginFile(QString appName, QString executablePath);

    virtual QString folder() const = 0;
    virtual QString fileName() const = 0;
    virtual QByteArray content() const = 0;
    // Why the executable path cannot be written in this format; empty when
    // it can.
    virtual QString pathProblem() const { return {}; }

private:
    QString m_appName;
    QString m_executablePath;
};
