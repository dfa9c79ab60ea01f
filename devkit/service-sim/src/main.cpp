// corvane-service-sim --port 0 --state-dir DIR [--core PATH] [--seed-password TEXT]
//                     [--client-controller-port PORT]
//
// Prints its base URL as the first line of standard output, serves until
// SIGTERM or SIGINT, then stops its node servers and writes its state.
#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of the socket pair that carry a signal into the event loop. The handler writes to end
// 1 and the notifier watches end 0. Both stay -1 until main creates the pair, which happens before
// any handler is installed.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write(2) one byte. Quitting the application
// happens later, in the notifier's slot on the Qt event loop. The write result is deliberately
// ignored.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-service-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local simulator of the Corvane service backend (loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption stateOpt(QStringLiteral("state-dir"), QStringLiteral("Folder of the persistent state."),
                                      QStringLiteral("dir"));
    const QCommandLineOption coreOpt(
        QStringLiteral("core"),
        QStringLiteral("clash-rs executable for the node servers (default: beside this program)."),
        QStringLiteral("path"));
    const QCommandLineOption seedOpt(QStringLiteral("seed-password"),
                                     QStringLiteral("Password of the seeded e-mail accounts of a new state."),
                                     QStringLiteral("text"));
    const QCommandLineOption controllerOpt(
        QStringLiteral("client-controller-port"),
        QStringLiteral("Controller port written into the node configurations for the client's core (default 9090)."),
        QStringLiteral("port"), QStringLiteral("9090"));
    parser.addOptions({portOpt, stateOpt, coreOpt, seedOpt, controllerOpt});
    // A parse error, such as an unknown option, exits with code 2, the same code as the usage
    // check below.
    if (!parser.parse(app.arguments())) {
        QTextStream(stderr) << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    bool portOk = false;
    // toUInt fails on non-numeric text, which leaves the ok flag false. Port 0 is allowed and
    // means any free port. The controller port must be in 1–65535. For example, "--port 70000"
    // parses, fails the range check and exits 2.
    const uint port = parser.value(portOpt).toUInt(&portOk);
    bool controllerOk = false;
    const uint controllerPort = parser.value(controllerOpt).toUInt(&controllerOk);
    if (!portOk || port > 65535 || !controllerOk || controllerPort == 0 || controllerPort > 65535 ||
        !parser.isSet(stateOpt) || parser.value(stateOpt).isEmpty()) {
        QTextStream(stderr) << "usage: corvane-service-sim --port PORT --state-dir DIR [--core PATH]" << Qt::endl;
        return 2;
    }

    SimOptions options;
    options.stateDir = QDir(parser.value(stateOpt)).absolutePath();
    // Without --core, the core is looked for as "clash-rs" in the directory of this program.
    options.corePath = parser.isSet(coreOpt)
                           ? parser.value(coreOpt)
                           : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("clash-rs"));
    options.clientControllerPort = static_cast<quint16>(controllerPort);
    if (parser.isSet(seedOpt))
        options.seedPassword = parser.value(seedOpt);
    // Checked before anything starts, so a missing core exits with 1 at once instead of failing
    // later for each node.
    if (!QFileInfo(options.corePath).isExecutable()) {
        QTextStream(stderr) << "corvane-service-sim: no clash-rs executable at " << options.corePath << Qt::endl;
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    // The slot drains the one byte and quits the loop. app.exec then returns, and main calls
    // simulator.stop before exiting with the loop's code.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    // The empty mask means no other signal is blocked while the handler runs. Both SIGTERM and
    // SIGINT share the one handler.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Simulator simulator(options);
    QString error;
    // start can fail after some parts are up, so stop is still called before returning 1.
    if (!simulator.start(static_cast<quint16>(port), &error)) {
        QTextStream(stderr) << "corvane-service-sim: " << error << Qt::endl;
        simulator.stop();
        return 1;
    }
    // Qt::endl flushes, so a parent reading standard output gets the line at once. This is how it
    // learns the port picked when --port is 0.
    QTextStream(stdout) << simulator.baseUrl() << Qt::endl;
    const int rc = app.exec();
    simulator.stop();
    return rc;
}
