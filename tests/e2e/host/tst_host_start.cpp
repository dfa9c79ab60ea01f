// Starts the real Corvane program with an empty HOME and checks what a first
// start leaves behind, that SIGTERM ends it cleanly, that its files are its
// user's alone, and that one client runs per user.
#include "file_mode.h"
#include "test_main.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using corvane_test::modeOf;

namespace {

// Joined to a temporary HOME, this gives the folder where the client keeps its log and its socket,
// corvane.sock, which the tests below read and connect to.
const char* const kRuntime = "/Library/Application Support/com.corvane";

// The child keeps the test's own environment except HOME, so everything it writes lands under the
// temporary folder; the offscreen platform lets it run without a display, and dropping
// XDG_CONFIG_HOME makes the preferences path follow HOME, where the tests look for
// HOME/.config/com.corvane.
QProcessEnvironment environmentFor(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_CONFIG_HOME");
    return env;
}

// Returns as soon as the start is asked for, so callers must still wait for waitForStarted;
// standard error is not forwarded here, which lets aSecondStartNeverTakesALiveSocket read the
// refusing start's message with readAllStandardError.
std::unique_ptr<QProcess> startCorvane(const QString& home)
{
    auto corvane = std::make_unique<QProcess>();
    corvane->setProcessEnvironment(environmentFor(home));
    corvane->start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
    return corvane;
}

// lstat looks at the path itself, not what it may link to; 0 means it could not be read. An
// unchanged inode shows the socket file was never unlinked and bound again by another process.
ino_t inodeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Counts the entries of the process's /proc fd folder; an unreadable folder counts as 0.
int openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

// Connections parked in the listener's queue until the kernel refuses more,
// as a flood of idle clients leaves it. Closed when the object goes.
struct QueueFiller
{
    // Every descriptor opened, the last one too, even when its connect failed, so the destructor
    // closes them all.
    std::vector<int> fds;
    // Stops at the first connect that fails, at the first socket() that fails (such as when
    // descriptors run out), or after 4096 tries, whichever comes first.
    explicit QueueFiller(const QString& socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        // At most one byte less than sun_path is copied, so the zeroed last byte keeps the path
        // terminated even for a long path.
        std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
        for (int i = 0; i < 4096; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            fds.push_back(fd);
            // The listener is stopped and never accepts, so each connect that succeeds takes one
            // slot of its queue; nonblocking sockets make a full queue fail at once instead of
            // waiting.
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                break; // EAGAIN: the queue is full
        }
    }
    // Closing the parked connections frees the queue, so the first client can take new connections
    // again after it resumes.
    ~QueueFiller()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

} // namespace

// Each slot starts the real program in its own temporary HOME, so no state passes from one test to
// the next.
class TstHostStart : public QObject
{
    Q_OBJECT

    static QByteArray readFile(const QString& path)
    {
        // A missing file reads as empty, so the QTRY loops below keep polling until the program
        // has written it.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Builds the same environment as environmentFor, but forwards the program's standard error
    // into the test output.
    void firstStartCreatesLogAndState()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess corvane;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_CONFIG_HOME");
        corvane.setProcessEnvironment(env);
        corvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        corvane.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
        QVERIFY(corvane.waitForStarted(10000));

        const QString log = home.path() + "/Library/Application Support/com.corvane/log/app.log";
        // The program starts asynchronously, so the first log line is polled for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("INFO app start\n"), 20000);
        QVERIFY(readFile(log).contains("INFO app logger initialized\n"));

        ::kill(static_cast<pid_t>(corvane.processId()), SIGTERM);
        // A normal exit with code 0 and the exit line in the log show that SIGTERM led to an
        // orderly shutdown, not a death by signal.
        QVERIFY(corvane.waitForFinished(10000));
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 0);
        QVERIFY(readFile(log).contains("INFO app exit\n"));

        // The stored state is one JSON string under app_data in an INI file; its installDay must
        // be today's date in UTC, as yyyy-MM-dd.
        QSettings prefs(home.path() + "/.config/com.corvane/Corvane.conf", QSettings::IniFormat);
        const QString stored = prefs.value("app_data").toString();
        QVERIFY2(!stored.isEmpty(), "no app_data record in the preferences");
        const auto record = nlohmann::ordered_json::parse(stored.toStdString());
        const QString today = QDateTime::currentDateTimeUtc().date().toString("yyyy-MM-dd");
        QCOMPARE(QString::fromStdString(record["installDay"].get<std::string>()), today);
    }

    // The first start must be up, its start line logged, before the second runs; the second must
    // then end by itself with code 0 while the first stays running.
    void secondStartShowsTheFirstAndEnds()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_CONFIG_HOME");
        const QString log = home.path() + "/Library/Application Support/com.corvane/log/app.log";

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
        QVERIFY(first.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("INFO app start\n"), 20000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Polled, because the first client logs the request only after it reads the second start's
        // message.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("a second start asked for the window"), 10000);
        // The second start wrote nothing of its own.
        QCOMPARE(readFile(log).count("INFO app start\n"), 1);
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    // Files and folders are made readable by everyone first, so the check below proves the client
    // narrows existing modes, not just the ones it creates.
    void theRuntimeFolderIsTheUsersOnly()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.path() + kRuntime;
        // As an earlier version left it: open to everyone.
        QVERIFY(QDir().mkpath(runtime + "/log"));
        const QStringList files{"config.json",
                                "settings.json",
                                "log/clash.log",
                                "log/app.log",
                                "app_data.unreadable-20240101-000000-000.json",
                                "traffic_report_queue.unreadable",
                                "system_proxy_backup.json.unreadable"};
        for (const QString& f : files) {
            QFile file(runtime + "/" + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}\n");
            file.close();
            // Set explicitly, because the mode open() gives depends on the umask.
            QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0644) == 0);
        }
        for (const QString& d : {runtime, runtime + "/log"})
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 0755) == 0);

        const auto corvane = startCorvane(home.path());
        QVERIFY(corvane->waitForStarted(10000));
        const QString log = runtime + "/log/app.log";
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("INFO app start\n"), 20000);

        // Checked once the start line is logged, so by then the start must already have narrowed
        // the folder, its log folder and every listed file.
        QCOMPARE(modeOf(runtime), mode_t(0700));
        QCOMPARE(modeOf(runtime + "/log"), mode_t(0700));
        for (const QString& f : files)
            QVERIFY2(modeOf(runtime + "/" + f) == 0600, qPrintable(f));

        ::kill(static_cast<pid_t>(corvane->processId()), SIGTERM);
        QVERIFY(corvane->waitForFinished(10000));
        QCOMPARE(corvane->exitCode(), 0);
        // What the client creates, through whichever writer, is the user's
        // only too: here the preferences with the stored state.
        const QString prefs = home.path() + "/.config/com.corvane/Corvane.conf";
        // Checked after the program has ended, so the preferences file written through QSettings
        // must also end up 0600 inside a 0700 folder.
        QVERIFY(QFile::exists(prefs));
        QCOMPARE(modeOf(prefs), mode_t(0600));
        QCOMPARE(modeOf(home.path() + "/.config/com.corvane"), mode_t(0700));
    }

    void idleConnectionsAreClosed()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.path() + kRuntime;
        const auto corvane = startCorvane(home.path());
        QVERIFY(corvane->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(runtime + "/log/app.log").contains("INFO app start\n"), 20000);
        const qint64 pid = corvane->processId();
        // The baseline is taken after the start line, so descriptors opened during the start are
        // not counted against the client.
        const int before = openDescriptors(pid);

        // Local programs that connect and never say a word.
        constexpr int kIdle = 300;
        // Each socket stays owned here, so the client, not this test, must be the one that ends
        // the connection.
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < kIdle; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(runtime + "/corvane.sock");
            QVERIFY(idle.back()->waitForConnected(10000));
        }
        // The client ends every one of them by itself...
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(idle.begin(), idle.end(),
                        [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; }),
            60000);
        // ...and keeps no descriptor for them.
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(pid) < before + kIdle / 10, 30000);

        // It still answers the next start.
        QProcess second;
        // This start exits 0 only if the first client still takes and answers a connection after
        // 300 idle ones.
        second.setProcessEnvironment(environmentFor(home.path()));
        second.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);

        ::kill(static_cast<pid_t>(pid), SIGTERM);
        QVERIFY(corvane->waitForFinished(10000));
    }

    void aSecondStartNeverTakesALiveSocket_data()
    {
        // One row with the frozen client alone, and one with its connection queue also filled by
        // QueueFiller.
        QTest::addColumn<bool>("queueFull");
        // The first client does not read: its socket takes connections but
        // nobody answers them.
        QTest::newRow("first client not answering") << false;
        // Besides, its queue of connections is full, so a connection cannot
        // even be made (as when the client ran out of descriptors).
        QTest::newRow("queue full") << true;
    }

    void aSecondStartNeverTakesALiveSocket()
    {
        QFETCH(bool, queueFull);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.path() + kRuntime;
        const QString socketPath = runtime + "/corvane.sock";
        const QString log = runtime + "/log/app.log";
        const auto first = startCorvane(home.path());
        QVERIFY(first->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("INFO app start\n"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath), 20000);
        // Recorded so the end can show the second start did not remove the socket and bind its own
        // in its place.
        const ino_t socketInode = inodeOf(socketPath);
        const pid_t firstPid = static_cast<pid_t>(first->processId());

        ::kill(firstPid, SIGSTOP);
        std::unique_ptr<QueueFiller> filler;
        if (queueFull)
            filler = std::make_unique<QueueFiller>(socketPath);

        QProcess second;
        second.setProcessEnvironment(environmentFor(home.path()));
        second.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
        const bool ended = second.waitForFinished(60000);
        // A start that hangs is killed, and the first is resumed before any check, so a failed
        // check never returns with the first still frozen.
        if (!ended)
            second.kill();
        ::kill(firstPid, SIGCONT);
        QVERIFY2(ended, "the second start ran on beside the first");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // A refused start must end with a nonzero code and say why on standard error, not quietly
        // become a second client.
        QVERIFY(second.exitCode() != 0);
        QVERIFY2(second.readAllStandardError().contains("Corvane is already running but did not answer"),
                 "no line says why the start ended");
        // The first client's socket is where it was, and still answers.
        QCOMPARE(inodeOf(socketPath), socketInode);
        // The parked connections are closed before the next starts, so the resumed first client
        // can accept them.
        filler.reset();
        QCOMPARE(readFile(log).count("INFO app start\n"), 1);
        // Retried for up to a minute while the resumed client works through the connections left
        // in its queue; a try counts only when a third start ends with code 0, having been
        // answered.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QProcess third;
                third.setProcessEnvironment(environmentFor(home.path()));
                third.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"));
                return third.waitForFinished(30000) && third.exitCode() == 0;
            }(),
            60000);
        QVERIFY(readFile(log).contains("a second start asked for the window"));
        // The first client survived being frozen and flooded and is still the one running.
        QCOMPARE(first->state(), QProcess::Running);

        ::kill(firstPid, SIGTERM);
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitCode(), 0);
    }
};

CORVANE_TEST_MAIN(TstHostStart)
#include "tst_host_start.moc"
