/*
 * Builds the program's file locations by joining parts under a support directory that start-up may
 * fix once; until then each lookup recomputes it from HOME.
 */
#include "common/clash_const.h"

#include <QCoreApplication>
#include <QDir>
#include <optional>
#include <stdexcept>

namespace {
std::optional<QString> g_appSupportPath;

// Inserts a slash only between parts and only where the text so far lacks one: {"/home/", "log"}
// gives "/home/log", and an empty first part adds no slash.
QString join(std::initializer_list<QString> parts)
{
    QString out;
    for (const QString& p : parts) {
        if (!out.isEmpty() && !out.endsWith(u'/'))
            out += u'/';
        out += p;
    }
    return out;
}
} // namespace

QString ClashCoreConst::runtimeDir()
{
    QString home = qEnvironmentVariable("HOME");
    // A set but empty HOME is kept, giving the relative path "Library/Application
    // Support/com.corvane".
    if (!qEnvironmentVariableIsSet("HOME"))
        home = QStringLiteral("/tmp");
    return join({home, "Library", "Application Support", "com.corvane"});
}

QString ClashCoreConst::appSupportPath()
{
    // Before start-up has fixed it (tools, tests), fall back to the computed one.
    return g_appSupportPath.value_or(runtimeDir());
}

void ClashCoreConst::setAppSupportPath(const QString& path)
{
    if (g_appSupportPath)
        throw std::logic_error("ClashCoreConst.appSupportPath has already been initialized");
    g_appSupportPath = path;
}

bool ClashCoreConst::hasAppSupportPath()
{
    return g_appSupportPath.has_value();
}

QString ClashCoreConst::logPath()
{
    return join({appSupportPath(), "log"});
}

QString ClashCoreConst::coreLogPath()
{
    return join({appSupportPath(), "log", "clash.log"});
}

QString ClashCoreConst::configPath()
{
    return join({appSupportPath(), "config.json"});
}

QString ClashCoreConst::corePath()
{
    // Follows the executable's folder, not the support path.
    return join({QCoreApplication::applicationDirPath(), name});
}

void ClashCoreConst::resetForTesting()
{
    g_appSupportPath.reset();
}
