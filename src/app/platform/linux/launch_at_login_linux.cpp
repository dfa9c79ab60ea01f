#include "platform/linux/launch_at_login_linux.h"

#include <QStandardPaths>

namespace {

// The escapes of the entry format's string values; the reader undoes these
// before it splits the Exec key into arguments.
QString escapeValue(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

} // namespace

LaunchAtLoginLinux::LaunchAtLoginLinux(QString appName, QString executablePath)
    : LaunchAtLoginFile(std::move(appName), std::move(executablePath))
{
}

QString LaunchAtLoginLinux::folder() const
{
    // Honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LaunchAtLoginLinux::execArgument(const QString& path)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // A lone '%' would be read as a field code such as %f.
    quoted.replace(u'%', QLatin1String("%%"));
    return escapeValue(quoted);
}

QString LaunchAtLoginLinux::desktopEntry(const QString& appName, const QString& executablePath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapeValue(appName), execArgument(executablePath));
}
