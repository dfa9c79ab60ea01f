// Launch at login, for real: the XDG autostart entry and the LaunchAgent
// property list are written into the test's HOME, read back the way their
// readers read them, and removed again.
#include "common/app_logger.h"
#include "platform/launch_at_login.h"
#include "platform/linux/launch_at_login_linux.h"
#include "platform/macos/launch_at_login_macos.h"
#include "platform/platform_backends.h"

#include "test_main.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

// A missing or unreadable file reads as an empty string, which fails every startsWith and contains
// check made on it.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The Exec key's value as a launcher reads it: string escapes first, then
// the quoting rules, with "%%" read as "%" (inside quotes too, as GLib
// does). Returns the argument list.
QStringList execArguments(const QString& entry)
{
    // Only the value after Exec= is taken, and from the last such line, so an entry with a second
    // Exec line would be judged by that one.
    QString value;
    for (const QString& line : entry.split(u'\n')) {
        if (line.startsWith("Exec="))
            value = line.mid(5);
    }
    // First pass: \n, \t and \r become the control characters, any other escaped character stands
    // for itself, and a lone trailing backslash is kept.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n == u'r' ? QChar(u'\r') : n;
        } else {
            unescaped += value[i];
        }
    }
    // Second pass: splits on plain spaces outside quotes; tabs do not split.
    QStringList args;
    QString current;
    // inArg tells an empty quoted argument from no argument at all: "" sets it, so an empty
    // argument is still emitted, while runs of spaces emit nothing.
    bool quoted = false, inArg = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so "a\"b" gives a"b.
            if (c == u'\\' && i + 1 < unescaped.size())
                current += unescaped[++i];
            else if (c == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%')
                current += unescaped[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u'"') {
            quoted = inArg = true;
        } else if (c == u' ') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%') {
            current += u'%';
            ++i;
            inArg = true;
        } else {
            current += c;
            inArg = true;
        }
    }
    // The last argument has no trailing space to close it.
    if (inArg)
        args << current;
    return args;
}

// ProgramArguments and RunAtLoad of a property list.
std::pair<QStringList, bool> plistProgram(const QString& path)
{
    // On any failure, whether the file will not open or the XML is broken, the result is an empty
    // list and false, which no expected list matches.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    QStringList args;
    bool runAtLoad = false;
    // lastKey holds the text of the most recent key, so an array or true element is judged by the
    // key before it.
    QString lastKey;
    bool inArgs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"key") {
                lastKey = xml.readElementText();
            } else if (xml.name() == u"array" && lastKey == "ProgramArguments") {
                inArgs = true;
            } else if (xml.name() == u"string" && inArgs) {
                // Only strings inside the ProgramArguments array count. readElementText returns
                // them with entities decoded, so &amp; in the file comes back as &.
                args << xml.readElementText();
            } else if (xml.name() == u"true" && lastKey == "RunAtLoad") {
                runAtLoad = true;
            }
        } else if (xml.isEndElement() && xml.name() == u"array") {
            inArgs = false;
        }
    }
    if (xml.hasError())
        return {};
    return {args, runAtLoad};
}

} // namespace

class TstLaunchAtLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    // Each case starts with nothing registered: the XDG variable set by
    // linuxEntryHonoursXdgConfigHome is cleared, and both the autostart and LaunchAgents trees are
    // removed from the test's home.
    void init()
    {
        qunsetenv("XDG_CONFIG_HOME");
        QDir(QDir::homePath() + "/.config").removeRecursively();
        QDir(QDir::homePath() + "/Library").removeRecursively();
    }

    void linuxEntryCreatedAndRemoved()
    {
        LaunchAtLoginLinux autostart("Corvane", "/opt/Corvane/bin/Corvane");
        const QString path = QDir::homePath() + "/.config/autostart/Corvane.desktop";
        QCOMPARE(autostart.registrationPath(), path);
        QVERIFY(!autostart.isEnabled());

        QVERIFY(autostart.enable());
        QVERIFY(autostart.isEnabled());
        const QString entry = readText(path);
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nName=Corvane\n"));
        QCOMPARE(execArguments(entry), QStringList{"/opt/Corvane/bin/Corvane"});

        QVERIFY(autostart.enable()); // again: rewritten, still one file
        QVERIFY(autostart.disable());
        QVERIFY(!QFile::exists(path));
        QVERIFY(autostart.disable()); // nothing left to remove
    }

    void linuxEntryHonoursXdgConfigHome()
    {
        const QString config = QDir::homePath() + "/xdg-config";
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        LaunchAtLoginLinux autostart("Corvane", "/opt/Corvane/bin/Corvane");
        QVERIFY(autostart.enable());
        QVERIFY(QFile::exists(config + "/autostart/Corvane.desktop"));
        QVERIFY(autostart.disable());
        // The folder is removed here, while the variable itself is cleared by the next init.
        QDir(config).removeRecursively();
    }

    void executablePathStaysOneArgument_data()
    {
        QTest::addColumn<QString>("path");
        // clang-format off
        QTest::newRow("spaces") << "/Applications/My Apps/Corvane";
        QTest::newRow("shell characters") << "/opt/a\"b`c$(id)d;e&f|g'h/Corvane";
        QTest::newRow("backslashes") << "/opt/a\\b\\\\c/Corvane";
        QTest::newRow("field codes") << "/opt/100%/%f %u/Corvane";
        // A raw line break would let the rest of the path start a new key line such as
        // Exec=/bin/evil; the line-count check in the test catches that.
        QTest::newRow("line breaks") << "/opt/x\nExec=/bin/evil\r\t/Corvane";
        QTest::newRow("non-ASCII") << "/opt/Корван/ünïcode/Corvane";
        // Markup and a CDATA end matter to the property list, not to the desktop entry.
        QTest::newRow("XML markup") << "/opt/<b>&amp;]]>/Corvane";
        // clang-format on
    }

    void executablePathStaysOneArgument()
    {
        QFETCH(QString, path);
        LaunchAtLoginLinux autostart("Corvane", path);
        QVERIFY(autostart.enable());
        const QString entry = readText(autostart.registrationPath());
        QCOMPARE(execArguments(entry), QStringList{path});
        // The entry must have as many line breaks as one written for a plain path, so no character
        // of the path added a line.
        QCOMPARE(entry.count(u'\n'), LaunchAtLoginLinux::desktopEntry("Corvane", "/x").count(u'\n'));

        LaunchAtLoginMacos agent("Corvane", path);
        // Only the line breaks row contains \r; there the LaunchAgent side must refuse, while the
        // desktop entry above still holds it.
        if (path.contains(u'\r')) {
            QVERIFY(!agent.enable()); // a property list cannot carry it
            return;
        }
        QVERIFY(agent.enable());
        const auto [args, runAtLoad] = plistProgram(agent.registrationPath());
        QCOMPARE(args, QStringList{path});
        QVERIFY(runAtLoad);
    }

    void macosPropertyListCreatedAndRemoved()
    {
        LaunchAtLoginMacos agent("Corvane", "/Applications/Corvane.app/Contents/MacOS/Corvane");
        const QString path = QDir::homePath() + "/Library/LaunchAgents/com.corvane.Corvane.plist";
        QCOMPARE(agent.registrationPath(), path);
        QVERIFY(!agent.isEnabled());
        QVERIFY(agent.enable());
        QVERIFY(agent.isEnabled());
        const QString plist = readText(path);
        QVERIFY(plist.contains("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
        QVERIFY(plist.contains("<string>com.corvane.Corvane</string>"));
        QCOMPARE(plistProgram(path).first, QStringList{"/Applications/Corvane.app/Contents/MacOS/Corvane"});
        QVERIFY(agent.disable());
        QVERIFY(!QFile::exists(path));
    }

    void badInputIsRefused_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("path");
        // clang-format off
        QTest::newRow("name leaves the folder") << "../../.bashrc" << "/opt/Corvane";
        QTest::newRow("name with slash") << "a/b" << "/opt/Corvane";
        QTest::newRow("empty name") << "" << "/opt/Corvane";
        QTest::newRow("relative path") << "Corvane" << "bin/Corvane";
        QTest::newRow("empty path") << "Corvane" << "";
        // clang-format on
    }

    void badInputIsRefused()
    {
        QFETCH(QString, appName);
        QFETCH(QString, path);
        // The home listing is taken after init removed .config and Library, so a backend that
        // created even an empty folder before refusing would change it.
        const QStringList before = QDir(QDir::homePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const std::unique_ptr<LaunchAtLogin>& backend :
             {std::unique_ptr<LaunchAtLogin>(std::make_unique<LaunchAtLoginLinux>(appName, path)),
              std::unique_ptr<LaunchAtLogin>(std::make_unique<LaunchAtLoginMacos>(appName, path))}) {
            // Both backends get the same bad input, and each must refuse and stay disabled.
            QVERIFY(!backend->enable());
            QVERIFY(!backend->isEnabled());
        }
        QCOMPARE(QDir(QDir::homePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void macosRefusesControlCharacters()
    {
        // A control character other than a line break, which the LaunchAgent side must refuse.
        LaunchAtLoginMacos agent("Corvane", QStringLiteral("/opt/a\x01/Corvane"));
        QVERIFY(!agent.enable());
        QVERIFY(!agent.isEnabled());
    }

    void platformFactory()
    {
        // The factory picks the backend by the platform the test is built for.
        const std::unique_ptr<LaunchAtLogin> backend = makePlatformLaunchAtLogin("Corvane", "/opt/Corvane");
#ifdef Q_OS_MACOS
        QVERIFY(backend->registrationPath().endsWith("/Library/LaunchAgents/com.corvane.Corvane.plist"));
#else
        QVERIFY(backend->registrationPath().endsWith("/.config/autostart/Corvane.desktop"));
#endif
    }
};

CORVANE_TEST_MAIN(TstLaunchAtLogin)
#include "tst_launch_at_login.moc"
