// The preferences controller: the language table and locale codes, the
// one-time language file, the tabs, and the three preferences (launch at
// login through the real XDG autostart entry in the test's HOME).
#include "common/app_logger.h"
#include "controller/common_controller.h"
#include "l10n/current_locale.h"
#include "model/global_data.h"
#include "platform/linux/launch_at_login_linux.h"

#include "test_main.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

// Each case starts from reset global state with English in effect, and from a fresh temporary
// directory made the working directory. The language file named by
// CommonController::kLanguageFileName is therefore looked up there, and each case gets its own
// copy that goes away with the directory.
class TstCommonController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_workDir;

    QString languageFilePath() const { return m_workDir->filePath(CommonController::kLanguageFileName); }

    // A failing QVERIFY here only returns from this helper, not from the calling case. The file is
    // closed and flushed when f goes out of scope.
    void writeLanguageFile(const QByteArray& bytes)
    {
        QFile f(languageFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // An absent file and an empty file both give an empty array, so comparisons cannot tell them
    // apart.
    QByteArray readLanguageFile()
    {
        QFile f(languageFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    // The temporary directory must exist before setCurrent. Assigning a new one destroys the
    // previous case's directory.
    void init()
    {
        GlobalData::instance().resetForTesting();
        CurrentLocale::set("en");
        m_workDir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_workDir->path()));
    }

    // The table has sixteen rows and starts with English. Row 10 is labelled Nederlands but
    // carries the code af. setLocale("af") updates both the stored and the effective locale,
    // schedules a save and emits localeChanged once.
    void languageTableKeepsDutchUnderAf()
    {
        const auto& table = CommonController::languageTable();
        QCOMPARE(table.size(), std::size_t(16));
        QCOMPARE(table.front().type, QString("en"));
        QCOMPARE(table[10].label, QString("Nederlands"));
        QCOMPARE(table[10].type, QString("af"));

        // A stored locale is set before construction, so construction has one to apply. The unset
        // case is covered by constructionAppliesStoredLocaleOnlyWhenSet.
        GlobalData::appData().currentLocale = "en";
        CommonController c(nullptr);
        QCOMPARE(c.languageList().size(), 16);
        QSignalSpy changed(&c, &CommonController::localeChanged);
        c.setLocale("af");
        QCOMPARE(GlobalData::appData().currentLocale, QString("af"));
        QCOMPARE(CurrentLocale::get(), QString("af"));
        QVERIFY(GlobalData::instance().hasPendingSave());
        QCOMPARE(changed.count(), 1);
    }

    // stored is the canonical code kept in app data. shown is what CurrentLocale reports, and it
    // falls back to en when the canonical code is not offered. For example, pt_BR loses its region
    // and becomes pt. ES-mx is cut at the hyphen and lower-cased to es. Empty and 12 both end as
    // en.
    void localeIsStoredAsCanonicalCode_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown"); // the interface language in effect
        // clang-format off
        QTest::newRow("table code") << "ru" << "ru" << "ru";
        QTest::newRow("deprecated Indonesian") << "in" << "id" << "id";
        // iw is canonicalised and stored as he, yet the language in effect stays en.
        QTest::newRow("deprecated Hebrew, not offered") << "iw" << "he" << "en";
        QTest::newRow("with region") << "pt_BR" << "pt" << "pt";
        QTest::newRow("BCP 47 form, upper case") << "ES-mx" << "es" << "es";
        QTest::newRow("empty") << "" << "en" << "en";
        QTest::newRow("not a language") << "12" << "en" << "en";
        // clang-format on
    }

    void localeIsStoredAsCanonicalCode()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        CommonController c(nullptr);
        c.setLocale(given);
        QCOMPARE(c.locale(), stored);
        QCOMPARE(GlobalData::appData().currentLocale, stored);
        QCOMPARE(CurrentLocale::get(), shown);
    }

    // Qt's own texts (a text field's menu, standard buttons) follow too.
    void qtsOwnTextsFollowTheLanguage()
    {
        // Switching from de to pt_BR and back to en must each time replace Qt's own catalogue, not
        // keep the previous language's text. pt_BR reaching Cancelar shows that the
        // region-stripped pt also selects it.
        CommonController c(nullptr);
        c.setLocale("de");
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
        c.setLocale("pt_BR");
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
        c.setLocale("en");
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void constructionAppliesStoredLocaleOnlyWhenSet()
    {
        {
            CommonController fresh(nullptr); // first start: start-up applies the system language later
            QCOMPARE(fresh.locale(), QString("en"));
            QVERIFY(GlobalData::appData().currentLocale.isEmpty());
        }
        GlobalData::appData().currentLocale = "in"; // stored by an older version
        CommonController c(nullptr);
        // Construction canonicalises the stored legacy code in to id and makes it the effective
        // locale.
        QCOMPARE(c.locale(), QString("id"));
        QCOMPARE(CurrentLocale::get(), QString("id"));
    }

    // Each row's content is written to the language file, with de stored, before construction. A
    // matched language replaces de. marked says whether Init=false is appended, and that line is
    // what keeps the file from being applied again.
    void languageFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedLocale");
        QTest::addColumn<bool>("marked");
        // clang-format off
        QTest::newRow("Russian") << QByteArray("[Setup]\nLanguage=Russian") << "ru" << true;
        // Language names are searched in table order, not text order. English is found first
        // although Spanish appears earlier in the text.
        QTest::newRow("English before Spanish") << QByteArray("Lang=Spanish\nAlt=English\n") << "en" << true;
        // Dutch, the name of the af row, precedes the row matched by Malaysia in the table.
        QTest::newRow("first table row wins, not first in text") << QByteArray("Malaysia Dutch") << "af" << true;
        // With Telemetry=false present the file counts as already applied. The locale stays de and
        // nothing is appended.
        QTest::newRow("already applied elsewhere") << QByteArray("Language=Russian\nTelemetry=false\n") << "de" << false;
        // When no language name matches, the stored de stays. The file is still marked, so it is
        // not scanned again.
        QTest::newRow("no language named") << QByteArray("Language=Klingon\n") << "de" << true;
        QTest::newRow("names are case-sensitive") << QByteArray("language=russian\n") << "de" << true;
        // Bytes that are not valid UTF-8 do not stop the match. The marker is appended to the
        // original bytes unchanged.
        QTest::newRow("not UTF-8 kept byte for byte") << QByteArray("Language=Greek \xff\xfe\n") << "el" << true;
        // clang-format on
    }

    void languageFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedLocale);
        QFETCH(bool, marked);
        writeLanguageFile(content);
        GlobalData::appData().currentLocale = "de";
        CommonController c(nullptr); // construction runs initLocale and with it the file
        QCOMPARE(c.locale(), expectedLocale);
        QCOMPARE(GlobalData::appData().currentLocale, expectedLocale);
        // The marker always starts with a newline of its own. Content that already ends in a
        // newline therefore gets a blank line before Init=false.
        QCOMPARE(readLanguageFile(), marked ? content + "\nInit=false\n" : content);
    }

    // The first start applies Russian and marks the file. The later fr choice lives in app data.
    // On the next start the marked file is ignored, so fr is kept and no second marker is added.
    void languageFileAppliesOnlyOnce()
    {
        writeLanguageFile("Language=Russian");
        GlobalData::appData().currentLocale = "en";
        {
            CommonController first(nullptr);
            QCOMPARE(first.locale(), QString("ru"));
            first.setLocale("fr"); // the user changes it later
        }
        CommonController next(nullptr); // next start
        QCOMPARE(next.locale(), QString("fr"));
        QCOMPARE(readLanguageFile(), QByteArray("Language=Russian\nInit=false\n"));
    }

    void unreadableLanguageFileIsLogged()
    {
        // A directory under the file's name makes the read fail. The stored de must survive, and
        // the failure must reach the app log, which is why initTestCase starts the logger.
        QVERIFY(QDir().mkdir(languageFilePath()));
        GlobalData::appData().currentLocale = "de";
        CommonController c(nullptr);
        QCOMPARE(c.locale(), QString("de"));
        QFile log(AppLogger::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("read INI file failed"));
    }

    // itemIndex is the highlighted tab and pageIndex the position in pages(). account and login
    // share tab 1 but open different pages. Only home asks for a node-list refresh, while account,
    // login and share ask for an account refresh.
    void tabs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("itemIndex");
        QTest::addColumn<int>("pageIndex");
        QTest::addColumn<int>("nodeRefreshes");
        QTest::addColumn<int>("accountRefreshes");
        // clang-format off
        QTest::newRow("home") << "home" << 0.0 << 0 << 1 << 0;
        QTest::newRow("account") << "account" << 1.0 << 2 << 0 << 1;
        QTest::newRow("login") << "login" << 1.0 << 4 << 0 << 1;
        QTest::newRow("share") << "share" << 2.0 << 3 << 0 << 1;
        QTest::newRow("msg") << "msg" << 3.0 << 5 << 0 << 0;
        QTest::newRow("setting") << "setting" << 4.0 << 1 << 0 << 0;
        // clang-format on
    }

    void tabs()
    {
        QFETCH(QString, name);
        QFETCH(double, itemIndex);
        QFETCH(int, pageIndex);
        QFETCH(int, nodeRefreshes);
        QFETCH(int, accountRefreshes);
        CommonController c(nullptr);
        QSignalSpy nodes(&c, &CommonController::nodeListRefreshRequested);
        QSignalSpy account(&c, &CommonController::accountRefreshRequested);
        QVERIFY(c.toPage(name));
        QCOMPARE(c.itemIndex(), itemIndex);
        QCOMPARE(c.pageIndex(), pageIndex);
        // pages() must name the page at its own index, so the two indexes agree.
        QCOMPARE(c.pages().at(c.pageIndex()), name);
        QCOMPARE(nodes.count(), nodeRefreshes);
        QCOMPARE(account.count(), accountRefreshes);
    }

    // Names are matched exactly: settings fails toPage and Home gives -1. The earlier msg position
    // stays and no index signal is emitted.
    void unknownPageChangesNothing()
    {
        CommonController c(nullptr);
        QVERIFY(c.toPage("msg"));
        QSignalSpy item(&c, &CommonController::itemIndexChanged);
        QSignalSpy page(&c, &CommonController::pageIndexChanged);
        QVERIFY(!c.toPage("settings"));
        QCOMPARE(c.getTabIndex("Home"), -1);
        QCOMPARE(c.itemIndex(), 3.0);
        QCOMPARE(c.pageIndex(), 5);
        QCOMPARE(item.count() + page.count(), 0);
    }

    // Each setter writes app data at once and emits one change signal. Flushing, resetting and
    // re-initialising GlobalData then shows the values were saved and read back.
    void preferencesArePersisted()
    {
        GlobalData::appData().background = true;
        CommonController c(nullptr);
        QVERIFY(c.background()); // read from the stored state
        QSignalSpy bg(&c, &CommonController::backgroundChanged);
        QSignalSpy ac(&c, &CommonController::autoConnectChanged);
        c.setBackground(!c.background());
        // autoConnect is false after the reset, so toggling it gives true.
        c.setAutoConnect(!c.autoConnect());
        QVERIFY(!GlobalData::appData().background);
        QVERIFY(GlobalData::appData().autoConnect);
        QCOMPARE(bg.count(), 1);
        QCOMPARE(ac.count(), 1);

        GlobalData::instance().flushPendingSave();
        GlobalData::instance().resetForTesting();
        GlobalData::instance().init();
        QVERIFY(!GlobalData::appData().background);
        QVERIFY(GlobalData::appData().autoConnect);
    }

    // The Linux registration writes an autostart .desktop entry under the test's HOME. Toggling
    // twice must create and then remove that entry, store each value and emit startUpChanged both
    // times.
    void startUpRegistersWithTheSystem()
    {
        LaunchAtLoginLinux registration("Corvane", "/opt/Corvane/bin/Corvane");
        const QString entry = QDir::homePath() + "/.config/autostart/Corvane.desktop";
        CommonController c(&registration);
        QSignalSpy changed(&c, &CommonController::startUpChanged);

        // startUp starts false, so the first toggle turns it on.
        c.setStartUp(!c.startUp());
        QVERIFY(GlobalData::appData().startUp);
        QVERIFY(QFile::exists(entry));
        c.setStartUp(!c.startUp());
        QVERIFY(!GlobalData::appData().startUp);
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(changed.count(), 2);
    }
};

CORVANE_TEST_MAIN(TstCommonController)
#include "tst_common_controller.moc"
