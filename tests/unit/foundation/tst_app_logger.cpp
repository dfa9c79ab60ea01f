/*
 * Tests the application logger against real files in the log directory. It covers level filtering
 * and line format, escaping that keeps outside text on one line, and multi-line error entries
 * under one timestamp. It also covers timestamp format, size-based rotation into app.log.1,
 * appending across restarts, capture of Qt messages, and failure when the directory cannot be
 * made. Before each case, freshLogger resets the logger, deletes the directory and initialises
 * again, so every log begins with the logger's own start-up line. The rotation cases pin Clock to
 * a fixed instant so that line lengths are known.
 */
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "common/outside_text.h"

#include "test_main.h"

#include <QFile>

class TstAppLogger : public QObject
{
    Q_OBJECT

    QString logDir() const { return ClashCoreConst::logPath(); }
    QString logFile() const { return logDir() + "/app.log"; }

    // Returns an empty array when the file cannot be opened.
    QByteArray readLog(const QString& name = "app.log") const
    {
        QFile f(logDir() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void freshLogger()
    {
        AppLogger::resetForTesting();
        QDir(logDir()).removeRecursively();
        QVERIFY(AppLogger::init());
    }

private slots:
    void init() { freshLogger(); }

    // Debug entries are never written. The others take the form "[time] LEVEL [MODULE] text", and
    // the plain error call has no module tag.
    void levelsAndDebugNeverWritten()
    {
        AppLogger::logModule(LogModule::vpn, AppLogLevel::debug, "hidden debug");
        AppLogger::vpn("visible info");
        AppLogger::proxy("visible warn", AppLogLevel::warn);
        AppLogger::error("visible error");
        const QByteArray log = readLog();
        QVERIFY(!log.contains("hidden debug"));
        QVERIFY(log.contains("INFO [VPN] visible info\n"));
        QVERIFY(log.contains("WARN [PROXY] visible warn\n"));
        QVERIFY(log.contains("ERROR visible error\n"));
        QVERIFY(log.startsWith('['));
        QVERIFY(log.contains("INFO app logger initialized\n"));
    }

    // maxChars limits the escaped text, counted in UTF-16 units before the ellipsis, and a cut
    // never splits an escape or a surrogate pair. For example, "abcdefgh\n" escapes to ten units,
    // over 9, so the whole \n escape is dropped rather than leaving a lone backslash. Likewise
    // "abcd" plus a two-unit emoji is six units, over 5.
    void outsideTextStaysOnOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("expected");
        const QString forged = QStringLiteral("[2030-01-01T00:00:00.000] INFO app start");
        // clang-format off
        QTest::newRow("plain") << "access_denied" << 200 << "access_denied";
        QTest::newRow("line breaks") << "access_denied\n" + forged + "\r\n" << 200
                                     << "access_denied\\n" + forged + "\\r\\n";
        // Backslashes are doubled, so an escaped newline in the output cannot be mistaken for a
        // literal backslash-n in the input.
        QTest::newRow("backslash kept apart from escapes") << "a\\nb\tc" << 200 << "a\\\\nb\\tc";
        QTest::newRow("terminal escapes") << QString("x\x1b[2Jy\x7f") << 200 << "x\\x1b[2Jy\\x7f";
        QTest::newRow("separators and direction marks") << QString::fromUtf8("a\u2028b\u202Ec\u2066d") << 200
                                                        << "a\\u2028b\\u202ec\\u2066d";
        QTest::newRow("cut") << QString(500, 'x') << 10 << QString(10, 'x') + QString::fromUtf8("…");
        QTest::newRow("no escape cut in half") << "abcdefgh\n" << 9 << QString::fromUtf8("abcdefgh…");
        QTest::newRow("no character cut in half") << QString::fromUtf8("abcd😀") << 5 << QString::fromUtf8("abcd…");
        QTest::newRow("whole characters kept") << QString::fromUtf8("ab😀é") << 10 << QString::fromUtf8("ab😀é");
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + "x" << 200 << "\\ud800x";
        // clang-format on
    }

    void outsideTextStaysOnOneLine()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QTEST(outsideTextForLog(text, maxChars), "expected");
        AppLogger::ui("provider said: " + outsideTextForLog(text, maxChars), AppLogLevel::warn);
        // One entry, one line: nothing in it starts a line of its own.
        const QList<QByteArray> lines = readLog().split('\n');
        QCOMPARE(lines.count(), 3); // the logger's own first line, this one, and the end
        QVERIFY(lines.at(1).contains("WARN [UI] provider said: "));
    }

    // vpnError joins the message and the error with a colon and puts each stack line on its own
    // line after it. Without an error, the message stands alone.
    void errorFormatting_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QByteArray>("expectedTail");
        // clang-format off
        QTest::newRow("error, no stack") << "boom" << QString() << QByteArray("ERROR [VPN] Failed to start VPN: boom\n");
        QTest::newRow("error and stack") << "boom" << "#0 a\n#1 b"
                                         << QByteArray("ERROR [VPN] Failed to start VPN: boom\n#0 a\n#1 b\n");
        QTest::newRow("no error") << QString() << QString() << QByteArray("ERROR [VPN] Failed to start VPN\n");
        // clang-format on
    }

    void errorFormatting()
    {
        QFETCH(QString, error);
        QFETCH(QString, stack);
        QFETCH(QByteArray, expectedTail);
        AppLogger::vpnError("Failed to start VPN", error, stack);
        QVERIFY2(readLog().endsWith(expectedTail), readLog().constData());
        // A multi-line entry carries one timestamp.
        QCOMPARE(readLog().count("] ERROR"), 1);
    }

    // formatTimestamp takes microseconds since the epoch and writes local time. The fraction has
    // three digits when the sub-millisecond part is zero, and six otherwise.
    void timestampFormat_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("whole milliseconds") << qint64(1'700'000'000'123'000) << ".123";
        QTest::newRow("with microseconds") << qint64(1'700'000'000'123'456) << ".123456";
        QTest::newRow("zero millis, some micros") << qint64(1'700'000'000'000'007) << ".000007";
    }

    void timestampFormat()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, suffix);
        const QString ts = AppLogger::formatTimestamp(micros);
        QVERIFY2(ts.endsWith(suffix), qPrintable(ts));
        // The prefix is compared with the same instant in local time, so the check holds in any
        // time zone the test runs in.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
        QVERIFY2(ts.startsWith(local.toString("yyyy-MM-ddTHH:mm:ss.")), qPrintable(ts));
        QVERIFY(!ts.contains('Z') && !ts.contains('+'));
    }

    // The file is brought close to the limit, then one entry pushes it over. app.log is renamed to
    // app.log.1, replacing the older rotated file, and the entry starts a fresh app.log.
    void rotationAtBoundary()
    {
        AppLogger::resetForTesting();
        QDir().mkpath(logDir());
        // Any leftover rotated file is cleared before a known one is written, so the final check
        // proves it was replaced.
        QFile::remove(logDir() + "/app.log.1");
        {
            QFile old(logDir() + "/app.log.1");
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("older rotated file\n");
        }
        // Pin the clock so the init line and the test line have known lengths.
        Clock::setFixed(Clock::TimePoint(std::chrono::milliseconds(1'700'000'000'123)));
        // "[<23-char time>] INFO " is 31 bytes; the init line is 31 + 22 + 1 = 54 bytes.
        const QByteArray initLine =
            "[" + AppLogger::formatTimestamp(1'700'000'000'123'000).toLatin1() + "] INFO app logger initialized\n";
        QCOMPARE(initLine.size(), 54);
        {
            QFile f(logFile());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Sized so that the init line brings the file to 20,971,500 bytes. bytesWritten must
            // include the size already on disk, not only this run's writes.
            QVERIFY(f.resize(20'971'500 - initLine.size()));
        }
        QVERIFY(AppLogger::init()); // appends: the file now holds 20,971,500 bytes
        QCOMPARE(AppLogger::bytesWritten(), qint64(20'971'500));
        QCOMPARE(QFileInfo(logFile()).size(), qint64(20'971'500));

        // Exactly 20 bytes more still fits; the 30-byte line does not.
        AppLogger::info("x"); // 31 + 1 + 1 = 33 bytes: over the limit
        Clock::reset();
        // The rotated file holds everything before the triggering entry, which goes only into the
        // new file.
        QCOMPARE(QFileInfo(logDir() + "/app.log.1").size(), qint64(20'971'500));
        const QByteArray fresh = readLog();
        QVERIFY(fresh.startsWith('[') && fresh.endsWith("] INFO x\n"));
        QCOMPARE(fresh.count('\n'), 1);
        QCOMPARE(AppLogger::bytesWritten(), qint64(fresh.size()));
        QVERIFY(!readLog("app.log.1").contains("older rotated file"));
    }

    // Starting size plus the 54-byte init line plus the 33-byte info line equals 20,971,520
    // exactly. Reaching the limit exactly does not rotate; only going past it does.
    void exactLimitDoesNotRotate()
    {
        AppLogger::resetForTesting();
        Clock::setFixed(Clock::TimePoint(std::chrono::milliseconds(1'700'000'000'123)));
        {
            QFile f(logFile());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(f.resize(20'971'520 - 54 - 33));
        }
        QFile::remove(logDir() + "/app.log.1");
        QVERIFY(AppLogger::init());
        AppLogger::info("x"); // lands exactly on 20,971,520 bytes
        Clock::reset();
        QVERIFY(!QFile::exists(logDir() + "/app.log.1"));
        QCOMPARE(QFileInfo(logFile()).size(), qint64(20'971'520));
    }

    // After a reset and init, the logger appends to the existing file and resumes bytesWritten
    // from its size.
    void appendsToExistingLog()
    {
        AppLogger::info("first run");
        AppLogger::resetForTesting();
        QVERIFY(AppLogger::init());
        AppLogger::info("second run");
        const QByteArray log = readLog();
        QVERIFY(log.indexOf("first run") < log.indexOf("second run"));
        QCOMPARE(AppLogger::bytesWritten(), qint64(log.size()));
    }

    // install routes Qt messages into the log. Each must appear once, with qDebug written at INFO
    // level. An empty message is not written to the file.
    void qtMessagesCapturedOnce()
    {
        AppLogger::install();
        qDebug("captured-debug-line");
        qWarning("captured-warning-line");
        qInfo("%s", "");
        const QByteArray log = readLog();
        QCOMPARE(log.count("captured-debug-line"), 1);
        QCOMPARE(log.count("captured-warning-line"), 1);
        QVERIFY(log.contains("INFO captured-debug-line\n"));
        // The empty line reached the console only.
        QVERIFY(!log.contains("INFO \n"));
    }

    // Entries logged before init are discarded, not kept for later.
    void entriesBeforeInitAreDropped()
    {
        AppLogger::resetForTesting();
        AppLogger::info("nobody hears this");
        QVERIFY(AppLogger::init());
        QVERIFY(!readLog().contains("nobody hears this"));
    }

    void unwritableLogDirKeepsRunning()
    {
        AppLogger::resetForTesting();
        QDir(logDir()).removeRecursively();
        // A file where the folder should be: the folder cannot be created.
        QFile blocker(logDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!AppLogger::init());
        AppLogger::info("dropped"); // must not crash
        QVERIFY(!AppLogger::isOpen());
        // The blocking file is removed so later cases can create the directory.
        QFile::remove(logDir());
    }
};

CORVANE_TEST_MAIN(TstAppLogger)
#include "tst_app_logger.moc"
