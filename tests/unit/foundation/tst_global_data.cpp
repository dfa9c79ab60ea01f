#include "bean/app_events.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "common/secret_store.h"
#include "http/auth_interceptor.h"
#include "model/global_data.h"

#include "app_log_text.h"
#include "test_main.h"

#include <QSettings>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace std::chrono_literals;

class TstGlobalData : public QObject
{
    Q_OBJECT

    GlobalData& gd() { return GlobalData::instance(); }

    void store(const QByteArray& text)
    {
        QSettings s;
        s.setValue(GlobalData::kAppDataKey, QString::fromUtf8(text));
        s.sync();
    }

    Json stored()
    {
        QSettings s;
        return Json::parse(s.value(GlobalData::kAppDataKey).toString().toStdString());
    }

    // Puts the recording double in place of the platform's store (until
    // cleanup()) and returns it.
    MemorySecretStore& useMemorySecretStore()
    {
        auto store = std::make_unique<MemorySecretStore>();
        MemorySecretStore& ref = *store;
        SecretStore::setCurrent(std::move(store));
        return ref;
    }

    static std::vector<std::string> keysOf(const Json& object)
    {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it)
            keys.push_back(it.key());
        return keys;
    }

    // The "Authorization" header a request gets now; null when none.
    static QByteArray sentAuthorization()
    {
        QNetworkRequest request;
        AuthInterceptor::onRequest(request);
        return request.hasRawHeader("Authorization") ? request.rawHeader("Authorization") : QByteArray();
    }

private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    void init()
    {
        gd().resetForTesting();
        SecretStore::current().remove(GlobalData::kTokenSecret);
        QSettings().clear();
        QSettings().sync();
        Clock::reset();
    }

    void cleanup() { SecretStore::setCurrent(nullptr); }

    static QByteArray preferencesFileText()
    {
        QFile f(QSettings().fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    // The token is never written to the preferences file: it goes to the
    // secret store (a user-only file here, the Keychain on macOS), and the
    // record keeps its place with null.
    void tokenStaysOutOfThePreferences()
    {
        gd().init();
        GlobalData::appData().token = QStringLiteral("tok-5f3a9c");
        gd().saveAppData(true);
        QVERIFY(stored()["token"].is_null());
        QVERIFY(!preferencesFileText().contains("tok-5f3a9c"));
        const QString secretFile = FileSecretStore::defaultDir() + "/token";
        QCOMPARE(modeOf(secretFile), mode_t(0600));
        QCOMPARE(modeOf(FileSecretStore::defaultDir()), mode_t(0700));

        // The next start has it again.
        gd().resetForTesting();
        gd().init();
        QCOMPARE(GlobalData::appData().token, std::optional<QString>("tok-5f3a9c"));

        // Signing out removes it.
        GlobalData::appData().token = std::nullopt;
        gd().saveAppData(true);
        QVERIFY(!QFile::exists(secretFile));
    }

    // A record written by an earlier version carries the token in the clear:
    // it moves to the secret store at start, and the file loses it.
    void tokenInAnOlderRecordMoves()
    {
        store(R"({"token":"tok-legacy-77","proxyPort":"7891"})");
        gd().init();
        QCOMPARE(GlobalData::appData().token, std::optional<QString>("tok-legacy-77"));
        QCOMPARE(GlobalData::appData().proxyPort, QString("7891"));
        QVERIFY(!preferencesFileText().contains("tok-legacy-77"));
        QCOMPARE(SecretStore::current().read(GlobalData::kTokenSecret), std::optional<QString>("tok-legacy-77"));
    }

    // The profile (from /v1/user) and this device's entry in the device list
    // repeat the sign-in token. Neither copy may reach the file; the members
    // stay, as null, so the record keeps its form.
    void noTokenCopyReachesThePreferences()
    {
        gd().init();
        AppData& d = GlobalData::appData();
        d.token = QStringLiteral("tok-main-1");
        d.userData.token = QStringLiteral("tok-user-2");
        d.userData.id = 42;
        UserSessionItem mine;
        mine.token = QStringLiteral("tok-session-3");
        mine.userId = 42;
        UserSessionItem other;
        other.token = QStringLiteral("tok-other-4");
        d.userSession.list = {mine, other};
        gd().saveAppData(true);

        QVERIFY(!preferencesFileText().contains("tok-"));
        const Json record = stored();
        QCOMPARE(keysOf(record["userData"]), keysOf(UserData{}.toJson()));
        QVERIFY(record["userData"]["token"].is_null());
        QCOMPARE(record["userData"]["id"].get<int>(), 42);
        QCOMPARE(record["userSession"]["list"].size(), std::size_t(2));
        for (const Json& item : record["userSession"]["list"]) {
            QCOMPARE(keysOf(item), keysOf(UserSessionItem{}.toJson()));
            QVERIFY(item["token"].is_null());
        }
        // Memory keeps what the service sent.
        QCOMPARE(d.userData.token, std::optional<QString>("tok-user-2"));

        // A record that still carries the copies (written by an earlier
        // version) loses them at start, not at some later save.
        gd().resetForTesting();
        store(
            R"({"token":null,"userData":{"token":"tok-user-5","id":7},)"
            R"("userSession":{"maxClient":2,"list":[{"userId":7,"token":"tok-session-6"}]},"installDay":"2024-01-01"})");
        gd().init();
        QVERIFY(!preferencesFileText().contains("tok-"));
        QCOMPARE(GlobalData::appData().userData.id, std::optional<qint64>(7));
    }

    // When the secret store refuses the token (a locked Keychain), the
    // record's copy is the only one: it stays in the record until a later
    // write gets it into the store.
    void refusedSecretStoreKeepsTheToken()
    {
        MemorySecretStore& secrets = useMemorySecretStore();
        secrets.refuseWrites = true;
        store(R"({"token":"tok-legacy-88","proxyPort":"7891"})");
        gd().init();
        QCOMPARE(secrets.writes.size(), 1);
        QCOMPARE(stored()["token"].dump(), std::string("\"tok-legacy-88\""));
        const QByteArray log = readAppLog();
        QVERIFY(log.contains("ERROR Failed to save the sign-in token to the secret store"));
        QVERIFY(!log.contains("tok-legacy-88"));

        // A new token the store refuses is not lost either.
        GlobalData::appData().token = QStringLiteral("tok-new-89");
        gd().saveAppData(true);
        QCOMPARE(stored()["token"].dump(), std::string("\"tok-new-89\""));

        // The next start still has it, and once the store takes it the
        // record drops it.
        gd().resetForTesting();
        gd().init();
        QCOMPARE(GlobalData::appData().token, std::optional<QString>("tok-new-89"));
        secrets.refuseWrites = false;
        gd().saveAppData(true);
        QVERIFY(stored()["token"].is_null());
        QVERIFY(!preferencesFileText().contains("tok-new-89"));
        QCOMPARE(secrets.read(GlobalData::kTokenSecret), std::optional<QString>("tok-new-89"));
    }

    // A fresh record's token is "" and requests carry a bare "Bearer "; only
    // a token cleared by a 401 drops the header. Neither state puts an empty
    // value into the secret store.
    void freshStartSendsBareBearer()
    {
        MemorySecretStore& secrets = useMemorySecretStore();
        gd().init();
        QCOMPARE(GlobalData::appData().token, std::optional<QString>(QString("")));
        QCOMPARE(sentAuthorization(), QByteArray("Bearer "));

        // A 401 for what was sent clears it for the rest of the run.
        AuthInterceptor::onError(401, "Bearer ");
        QVERIFY(!GlobalData::appData().token);
        QVERIFY(sentAuthorization().isNull());
        gd().saveAppData(true);

        // A restart has nothing stored, which is a fresh record again.
        gd().resetForTesting();
        gd().init();
        QCOMPARE(sentAuthorization(), QByteArray("Bearer "));
        gd().saveAppData(true);
        QVERIFY(secrets.writes.isEmpty());
        QVERIFY(secrets.secrets.isEmpty());
    }

    void firstStartStoresInstallDayAtOnce()
    {
        Clock::setFixed(Clock::TimePoint(std::chrono::seconds(1'709'769'600))); // 2024-03-07T00:00:00Z
        QSignalSpy written(&gd(), &GlobalData::appDataWritten);
        gd().init();
        QCOMPARE(written.count(), 1); // written during init, not 500 ms later
        QCOMPARE(QString::fromStdString(stored()["installDay"].get<std::string>()), QString("2024-03-07"));
        QVERIFY(!gd().hasPendingSave());

        // A later start keeps the stored day.
        Clock::setFixed(Clock::TimePoint(std::chrono::seconds(1'809'769'600)));
        gd().resetForTesting();
        gd().init();
        QCOMPARE(GlobalData::appData().installDay, QString("2024-03-07"));
        QCOMPARE(written.count(), 1);
    }

    void resolveInstallDay_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("empty") << "" << "2024-03-07";
        QTest::newRow("blanks") << "  " << "2024-03-07";
        QTest::newRow("kept") << "2020-01-02" << "2020-01-02";
        // clang-format on
    }

    void resolveInstallDay()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // 23:30 on the 6th west of UTC is already the 7th in UTC.
        const QDateTime now = QDateTime(QDate(2024, 3, 7), QTime(0, 30), Qt::UTC);
        QCOMPARE(GlobalData::resolveInstallDay(stored, now.toOffsetFromUtc(-3600)), expected);
    }

    void loadsStoredValuesAndLegacyKeys()
    {
        store(R"({"proxyPort":"7890","selectLine":{"id":7,"name":"Tokyo","area":"JP"},
                  "lineList":[{"id":7},{"id":8,"type":"vless"}],"readMsgIds":[3,4.0,null],
                  "installDay":"2023-01-01","bypasserType":1.9})");
        gd().init();
        const AppData& d = GlobalData::appData();
        QCOMPARE(d.proxyPort, QString("7890"));
        QCOMPARE(d.selectNode.id, std::optional<qint64>(7));
        QCOMPARE(d.selectNode.name, std::optional<QString>("Tokyo"));
        QCOMPARE(d.nodeList.size(), size_t(2));
        QCOMPARE(d.nodeList[1].protocolType, std::optional<QString>("vless"));
        QCOMPARE(d.readMsgIds, (std::vector<qint64>{3, 4, 0}));
        QCOMPARE(d.bypasserType, qint64(1));
        QVERIFY(!d.protocol.has_value()); // absent stays null, not "Auto"
        // No token stored anywhere: a fresh one, not one cleared by a 401.
        QCOMPARE(d.token, std::optional<QString>(QString("")));
        // The old keys are not written back.
        gd().saveAppData(true);
        QVERIFY(!stored().contains("selectLine"));
        QVERIFY(!stored().contains("lineList"));
        QVERIFY(stored()["protocol"].is_null());
    }

    void freshDefaults()
    {
        gd().init();
        const AppData& d = GlobalData::appData();
        QCOMPARE(d.proxyPort, QString("20080"));
        QCOMPARE(d.selectNode.name, std::optional<QString>("Auto Select"));
        QCOMPARE(d.selectNode.id, std::optional<qint64>(-1));
        QCOMPARE(d.protocol->dump(), std::string(R"({"type":0,"title":"Auto"})"));
        // The stored form keeps the documented key order.
        std::vector<std::string> keys;
        const Json record = stored();
        for (auto it = record.begin(); it != record.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys.front(), std::string("token"));
        QCOMPARE(keys.back(), std::string("routeSubList"));
        QCOMPARE(keys.size(), size_t(21));
    }

    void debounceWritesOnceAfterLastRequest()
    {
        gd().init();
        gd().saveDebounce = 250ms;
        QSignalSpy written(&gd(), &GlobalData::appDataWritten);
        QElapsedTimer sinceLast;
        for (int i = 0; i < 10; ++i) {
            GlobalData::appData().proxyPort = QString::number(30000 + i);
            gd().saveAppData();
            sinceLast.start();
            QTest::qWait(50); // requests 50 ms apart, well inside the debounce
        }
        QCOMPARE(written.count(), 0);
        QVERIFY(written.wait(2000));
        QVERIFY(sinceLast.elapsed() >= 200); // the timer runs from the last request
        QCOMPARE(written.count(), 1);
        QCOMPARE(stored()["proxyPort"].get<std::string>(), std::string("30009"));
    }

    void immediateCancelsPendingWrite()
    {
        gd().init();
        gd().saveDebounce = 100ms;
        QSignalSpy written(&gd(), &GlobalData::appDataWritten);
        gd().saveAppData();
        gd().saveAppData();
        gd().saveAppData(true);
        QCOMPARE(written.count(), 1);
        QVERIFY(!gd().hasPendingSave());
        QVERIFY(!written.wait(400));
        QCOMPARE(written.count(), 1);
    }

    void pendingSaveIsFlushedAtExit()
    {
        gd().init();
        GlobalData::appData().autoConnect = true;
        gd().saveAppData();
        gd().flushPendingSave();
        QVERIFY(!gd().hasPendingSave());
        QCOMPARE(stored()["autoConnect"].get<bool>(), true);
    }

    void unreadableStateIsKeptAndStartsFresh_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("reason"); // what the log line must say
        QTest::newRow("not JSON") << QByteArray("{\"token\": \"abc\", broken") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[1,2]") << QByteArray();
        QTest::newRow("wrong field type")
            << QByteArray(R"({"token":"abc","bypassSiteList":["a.com",5]})") << QByteArray();
        QTest::newRow("wrong nested type") << QByteArray(R"({"userData":{"id":"12"}})") << QByteArray();
        // Deep enough to overflow the stack of anything that copies it.
        constexpr int kLevels = 100'000;
        QTest::newRow("nested 100,000 levels")
            << (R"({"readMsgIds":)" + QByteArray(kLevels, '[') + QByteArray(kLevels, ']') + '}')
            << QByteArray("JSON nested deeper than 512 levels");
        QTest::newRow("NUL byte") << QByteArray(R"({"proxyPort":"7890"})"
                                                "\0"
                                                R"({"proxyPort":"1"})",
                                                38)
                                  << QByteArray("JSON text contains a NUL byte");
    }

    void unreadableStateIsKeptAndStartsFresh()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, reason);
        QDir runtime(ClashCoreConst::appSupportPath());
        for (const QString& f : runtime.entryList({"app_data.unreadable-*"}))
            runtime.remove(f);
        store(text);
        gd().init(); // must not throw
        QCOMPARE(GlobalData::appData().proxyPort, QString("20080"));
        const QStringList kept = runtime.entryList({"app_data.unreadable-*"});
        QCOMPARE(kept.size(), 1);
        QFile f(runtime.filePath(kept.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text);
        QFile log(AppLogger::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll();
        QVERIFY(logText.contains("ERROR Stored app data could not be read"));
        QVERIFY(logText.contains(reason));
    }

    void eventBusDeliversLaterAndByType()
    {
        QObject listener;
        int users = 0;
        int menus = 0;
        GlobalData::eventBus().on<UserUpdate>(&listener, [&](const UserUpdate&) { ++users; });
        GlobalData::eventBus().on<MenuClose>(&listener, [&](const MenuClose&) { ++menus; });
        GlobalData::eventBus().fire(UserUpdate{});
        QCOMPARE(users, 0); // never delivered inside fire
        QTRY_COMPARE_WITH_TIMEOUT(users, 1, 2000);
        QCOMPARE(menus, 0);
        {
            QObject shortLived;
            int late = 0;
            GlobalData::eventBus().on<AppUpdate>(&shortLived, [&](const AppUpdate&) { ++late; });
        }
        GlobalData::eventBus().fire(AppUpdate{}); // its listener is gone: nothing happens
        GlobalData::eventBus().fire(MenuClose{});
        QTRY_COMPARE_WITH_TIMEOUT(menus, 1, 2000);
    }
};

CORVANE_TEST_MAIN(TstGlobalData)
#include "tst_global_data.moc"
