/*
 * Registers the program for launch at login by writing one file, and removes it again.
 * LaunchAtLoginFile holds the checks and file handling, while subclasses supply the folder, file
 * name, content and any path problem. enable() refuses an unsafe name, a relative executable path
 * or one the format cannot hold, all before touching the disk. disable() and isEnabled() look only
 * at the file's presence.
 */
#include "platform/launch_at_login.h"

#include "common/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

namespace {

void warn(const QString& message)
{
    AppLogger::ui(QStringLiteral("launch at login: ") + message, AppLogLevel::warn);
}

} // namespace

bool LaunchAtLogin::isPlainName(const QString& appName)
{
    // A leading dot rules out "." and ".." and hidden files. Because '/' is not in the allowed
    // set, the name cannot reach another folder.
    if (appName.isEmpty() || appName.startsWith(u'.'))
        return false;
    for (const QChar c : appName) {
        // ASCII only: any other letter, even a valid one, makes the name refused.
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                        c == u'_' || c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

LaunchAtLoginFile::LaunchAtLoginFile(QString appName, QString executablePath)
    : m_appName(std::move(appName))
    , m_executablePath(std::move(executablePath))
{
}

QString LaunchAtLoginFile::registrationPath() const
{
    return folder() + u'/' + fileName();
}

bool LaunchAtLoginFile::enable()
{
    // The name becomes part of a file path: nothing that could leave the folder.
    if (!isPlainName(m_appName)) {
        warn(QStringLiteral("refused application name \"%1\"").arg(m_appName));
        return false;
    }
    if (!QDir::isAbsolutePath(m_executablePath)) {
        warn(QStringLiteral("executable path is not absolute"));
        return false;
    }
    // The subclass's format check runs only after the generic checks pass.
    if (const QString problem = pathProblem(); !problem.isEmpty()) {
        warn(problem);
        return false;
    }
    if (!QDir().mkpath(folder())) {
        warn(QStringLiteral("cannot create %1").arg(folder()));
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier registration whole.
    QSaveFile file(registrationPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(content()) < 0 || !file.commit()) {
        warn(QStringLiteral("cannot write %1: %2").arg(registrationPath(), file.errorString()));
        return false;
    }
    return true;
}

bool LaunchAtLoginFile::disable()
{
    // An unplain name makes disable succeed without touching the disk.
    if (!isPlainName(m_appName))
        return true; // no file of ours can carry that name
    QFile file(registrationPath());
    if (!file.exists())
        return true;
    if (!file.remove()) {
        warn(QStringLiteral("cannot remove %1: %2").arg(registrationPath(), file.errorString()));
        return false;
    }
    return true;
}

bool LaunchAtLoginFile::isEnabled() const
{
    // An unplain name always reads as not enabled, even if a file happens to exist.
    return isPlainName(m_appName) && QFileInfo::exists(registrationPath());
}
