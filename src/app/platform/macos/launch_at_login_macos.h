// Launch at login on macOS: a LaunchAgent property list
// "~/Library/LaunchAgents/com.corvane.<appName>.plist" that runs the
// executable when the user's session starts.
#pragma once

#include "platform/launch_at_login.h"

class LaunchAtLoginMacos : public LaunchAtLoginFile
{
public:
    LaunchAtLoginMacos(QString appName, QString executablePath);

    QString label() const { return QStringLiteral("com.corvane.") + appName(); }
    // The whole property list; written by an XML writer, so the path and
    // label are escaped as XML text.
    static QByteArray propertyList(const QString& label, const QString& executablePath);

protected:
    QString folder() const override;
    QString fileName() const override { return label() + QStringLiteral(".plist"); }
    QByteArray content() const override { return propertyList(label(), executablePath()); }
    QString pathProblem() const override;
};
