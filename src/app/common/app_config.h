// Built-in settings. Defaults are compiled in; an optional "settings.json"
// in the runtime directory overrides any of them (development, tests, the
// demo run). Secret values are never written to the log.
#pragma once

#include <QString>
#include <QStringList>

struct AppConfig
{
    QString serviceBaseUrl = QStringLiteral("https://api.corvane.com");
    QString webSite = QStringLiteral("https://www.corvane.com");

    QString googleClientId;
    QString googleClientSecret; // confidential
    QString appleClientId;
    QString googleAuthEndpoint = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    QString googleTokenEndpoint = QStringLiteral("https://www.googleapis.com/oauth2/v4/token");
    QString appleAuthEndpoint = QStringLiteral("https://appleid.apple.com/auth/authorize");
    // Where both web sign-in flows end: the web site's callback page. When
    // settings.json changes only "webSite", this follows it.
    QString oauthRedirectUri = QStringLiteral("https://www.corvane.com/loginCallback");

    // Public address lookup sources, tried in order.
    QString geoIpSourceA = QStringLiteral("https://ipapi.co");
    QString geoIpSourceB = QStringLiteral("https://get.geojs.io");
    QString geoIpSourceC = QStringLiteral("http://ip-api.com");

    QString helperSocketPath = QStringLiteral("/var/run/com.corvane.helper.sock");
    QString proxyToolPath = QStringLiteral("/usr/sbin/networksetup");
    // Which system proxy back-end to drive: "auto" (the platform's choice:
    // macOS's tool; on Linux a proxy tool path set above, else the
    // desktop's own settings), or one of "networksetup", "gnome", "kde",
    // "none".
    QString systemProxyBackend = QStringLiteral("auto");
    // The Linux desktops' settings tools. Empty KDE paths: kreadconfig6 /
    // kwriteconfig6 on Plasma 6, else the 5 versions, found on PATH.
    QString gsettingsToolPath = QStringLiteral("/usr/bin/gsettings");
    QString kreadconfigToolPath;
    QString kwriteconfigToolPath;
    QString dbusSendToolPath = QStringLiteral("/usr/bin/dbus-send");

    // Seconds between two usage readings while connected. Shorter values are
    // for development runs that want to see records sooner.
    int usageReportIntervalSeconds = 180;

    // The settings in effect: loaded on first use.
    static const AppConfig& get();
    // Reads "<runtime dir>/settings.json" again (tests, after writing one).
    static void reload();
    // Tests only: replace the settings in effect.
    static void setForTesting(const AppConfig& config);

    static QString settingsFilePath();
    // Builds the settings from defaults and the given JSON text; a member of
    // the wrong type is reported in `problems` and leaves its default.
    static AppConfig fromSettingsText(const QByteArray& text, QStringList* problems);
};
