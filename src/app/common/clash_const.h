// Where the program and the proxy core keep their files.
#pragma once

#include <QString>

class ClashCoreConst
{
public:
    // File name of the core executable.
    static inline const QString name = QStringLiteral("clash-rs");
    static inline const QString coreLogPathRelative = QStringLiteral("log/clash.log");

    // "$HOME/Library/Application Support/com.corvane"; HOME is read on every
    // call ("/tmp" when unset).
    static QString runtimeDir();

    // The runtime directory as fixed once at start-up.
    static QString appSupportPath();
    // Throws std::logic_error on a second assignment.
    static void setAppSupportPath(const QString& path);
    static bool hasAppSupportPath();

    static QString logPath();
    static QString coreLogPath();
    static QString configPath();
    static QString corePath();

    // Tests only: forget the start-up assignment so a test can set it again.
    static void resetForTesting();
};
