/*
 * Carries POSIX signals into the Qt event loop through a socket pair. The handler writes the
 * signal number to one end; a QSocketNotifier on the other end reads it, logs it and quits the
 * application.
 */
#include "main/shutdown_signals.h"

#include "common/app_logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFds[2] = {-1, -1};

// Only async-signal-safe work here: the event loop does the rest.
void onSignal(int signo)
{
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] ssize_t n = ::write(g_signalFds[0], &byte, 1);
}
} // namespace

namespace shutdown_signals {

void install(QObject* parent)
{
    // A second call returns here, so the handlers and the notifier are installed once. If
    // socketpair fails, no handler is installed at all.
    if (g_signalFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char byte = 0;
        if (::read(g_signalFds[1], &byte, 1) == 1)
            AppLogger::info(QStringLiteral("Received signal %1; quitting").arg(int(byte)));
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace shutdown_signals
