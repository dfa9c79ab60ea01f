// Which system proxy back-end a Linux session gets. Kept apart from the
// factory so tests can try every desktop without changing the environment.
#pragma once

#include "common/app_config.h"
#include "platform/linux/system_proxy_kde.h"
#include "platform/system_proxy_backend.h"

struct LinuxSession
{
    QString currentDesktop;    // XDG_CURRENT_DESKTOP, e.g. "ubuntu:GNOME"
    QString kdeSessionVersion; // KDE_SESSION_VERSION, e.g. "6"
};

LinuxSession currentLinuxSession();

// An explicit "systemProxyBackend" setting wins. Otherwise a proxy tool path
// set in the settings (a stand-in of macOS's tool: tests, the demo) keeps
// the networksetup back-end, so a demo on a real desktop never touches the
// user's settings; then GNOME-family desktops get gsettings, KDE Plasma
// kwriteconfig; anything else, or a missing tool, gets none with a reason.
SystemProxyChoice chooseLinuxSystemProxy(const AppConfig& config, const LinuxSession& session);

// The KDE tools the settings name, else the session's version on PATH
// (empty when not found).
KdeSystemProxy::Tools kdeProxyTools(const AppConfig& config, const LinuxSession& session);
