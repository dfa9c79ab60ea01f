// Starts the real Corvane program with an empty HOME and checks what a first
// start leaves behind, and that SIGTERM ends it cleanly.
#include "test_main.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>

class TstHostStart : public QObject
{
    Q_OBJECT

    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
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
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("INFO app start\n"), 20000);
        QVERIFY(readFile(log).contains("INFO app logger initialized\n"));

        ::kill(static_cast<pid_t>(corvane.processId()), SIGTERM);
        QVERIFY(corvane.waitForFinished(10000));
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 0);
        QVERIFY(readFile(log).contains("INFO app exit\n"));

        QSettings prefs(home.path() + "/.config/com.corvane/Corvane.conf", QSettings::IniFormat);
        const QString stored = prefs.value("app_data").toString();
        QVERIFY2(!stored.isEmpty(), "no app_data record in the preferences");
        const auto record = nlohmann::ordered_json::parse(stored.toStdString());
        const QString today = QDateTime::currentDateTimeUtc().date().toString("yyyy-MM-dd");
        QCOMPARE(QString::fromStdString(record["installDay"].get<std::string>()), today);
    }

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
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("a second start asked for the window"), 10000);
        // The second start wrote nothing of its own.
        QCOMPARE(readFile(log).count("INFO app start\n"), 1);
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }
};

CORVANE_TEST_MAIN(TstHostStart)
#include "tst_host_start.moc"
