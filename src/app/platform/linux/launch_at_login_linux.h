// Launch at login on Linux desktops: an XDG autostart entry
// "<config home>/autostart/<appName>.desktop" that starts the executable.
#pragma once

#include "platform/launch_at_login.h"

class LaunchAtLoginLinux : public LaunchAtLoginFile
{
public:
    LaunchAtLoginLinux(QString appName, QString executablePath);

    // The whole desktop entry for `appName` starting `executablePath`.
    static QString desktopEntry(const QString& appName, const QString& executablePath);
    // `path` as one argument of an Exec key: quoted, with the characters the
    // entry format treats specially escaped, so the launcher runs exactly
    // that file whatever the path contains.
    static QString execArgument(const QString& path);

protected:
    QString folder() const override;
    QString fileName() const override { return appName() + QStringLiteral(".desktop"); }
    QByteArray content() const override { return desktopEntry(appName(), executablePath()).toUtf8(); }
};
