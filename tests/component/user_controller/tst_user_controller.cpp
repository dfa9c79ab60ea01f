// The user controller against the service simulator: sign-in of every kind,
// the refreshes and their guards, the device-list back-off, messages, free
// VIP time, the web pages and the update check.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "common/service_locator.h"
#include "controller/user_controller.h"
#include "controller/user_pages.h"
#include "http/app_api.h"
#include "http/app_http.h"
#include "http/auth_interceptor.h"
#include "l10n/current_locale.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "platform/browser.h"
#include "platform/device_info.h"
#include "platform/updater.h"
#include "services/ui_feedback.h"

#include "app_against_sim.h"
#include "fresh_process_state.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QJSEngine>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QSignalSpy>
#include <qcoro/qcoroqml.h>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;
using simtest::Reply;
using simtest::Sim;

namespace {

// An account the simulator accepts with simtest::kSeedPassword. The sign-in, kick-out, property
// and script cases reuse it, and only the "wrong password" row pairs it with another password.
constexpr const char* kFreeEmail = "free@corvane.test";

// Reads the whole log file on each call. When the file cannot be opened it returns an empty
// string, so a contains() check on it fails instead of throwing. cleanup() prints its last 4000
// characters when a case has failed.
QString appLog()
{
    QFile f(AppLogger::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Drives the event loop until the task ends and drops its result. Cases that must check the
// returned bool call QCoro::waitFor themselves.
template <class T>
void run(QCoro::Task<T> task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace

// Follows every property of an object that has a change signal: counts the
// signals, and notes each one that came without its property's value
// having changed.
class PropertyWatch : public QObject
{
    Q_OBJECT
public:
    // Only the properties the target's own classes declare are watched, from propertyOffset() on,
    // so inherited QObject ones such as objectName are left out. Every notify signal is connected
    // to the single onNotify() slot. m_bySignal lets that slot find, through senderSignalIndex(),
    // every property the signal speaks for, including several properties that share one signal.
    explicit PropertyWatch(QObject* target)
        : m_target(target)
    {
        const QMetaObject* meta = target->metaObject();
        // The slot is looked up as a QMetaMethod because connect() is given notifySignal(), which
        // is also a QMetaMethod, and both sides must be of that kind.
        const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("onNotify()"));
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (!p.hasNotifySignal())
                continue;
            m_bySignal.insert(p.notifySignalIndex(), i);
            connect(target, p.notifySignal(), this, slot);
        }
        // Takes the first snapshot, so m_start and m_last hold an entry for every watched property
        // before any signal arrives.
        restart();
    }

    // From here on, changes are counted against the values as they are now.
    void restart()
    {
        // Only the counts are cleared. m_faults keeps what onNotify() noted earlier, so a fault
        // seen before a restart() still shows in faults().
        m_counts.clear();
        // Iterating the multi-hash yields its values, the property indices. Each property has
        // exactly one entry, so each is read exactly once.
        for (int i : m_bySignal) {
            m_start[i] = read(i);
            m_last[i] = m_start[i];
        }
    }

    // An unknown name gives indexOfProperty() == -1, which maps to a count of 0.
    int count(const char* name) const { return m_counts.value(m_target->metaObject()->indexOfProperty(name)); }

    // Empty when every signal announced a new value and every value that
    // moved since restart() was announced.
    QStringList faults() const
    {
        // Two kinds of fault are joined here. The ones onNotify() noted for a signal without a
        // change, and the ones found now: a property whose value differs from its restart()
        // snapshot but whose signal never fired. A value that moved and then moved back without a
        // signal is not caught, because only the snapshot is compared.
        QStringList out = m_faults;
        for (int i : m_bySignal)
            if (read(i) != m_start[i] && m_counts.value(i) == 0)
                out << QStringLiteral("%1 changed unannounced").arg(name(i));
        return out;
    }

private slots:
    // For every property sharing the signal, the new value is compared with the last one seen. If
    // two properties share a signal and only one moves, the other is recorded as announced without
    // a change. The count rises even for a fault, so count() reports every emission.
    void onNotify()
    {
        // A property may share its signal only with values that always change together.
        for (int i : m_bySignal.values(senderSignalIndex())) {
            const QVariant now = read(i);
            if (now == m_last[i])
                m_faults << QStringLiteral("%1 announced without a change").arg(name(i));
            m_last[i] = now;
            ++m_counts[i];
        }
    }

private:
    // The index is absolute within the target's meta-object, so it is read through that
    // meta-object each time and not relative to the offset.
    QVariant read(int i) const { return m_target->metaObject()->property(i).read(m_target); }
    QString name(int i) const { return QString::fromLatin1(m_target->metaObject()->property(i).name()); }

    QObject* m_target;
    // Several properties can map to one signal index. Every property index appears once.
    QMultiHash<int, int> m_bySignal; // signal index -> property index
    // Values at the last restart(). faults() compares them against the current values.
    QHash<int, QVariant> m_start;
    // Value at the last signal or restart(). onNotify() compares the next value against it.
    QHash<int, QVariant> m_last;
    // Signals per property since the last restart().
    QHash<int, int> m_counts;
    // Notes from onNotify(), collected in emission order and never cleared.
    QStringList m_faults;
};

// Each case gets a fresh process state, emptied fault and request journals on the simulator, and
// new device, browser and updater doubles. The doubles carry a hardware id unique to this process
// and case, so every case that signs in as a guest gets an account of its own.
class TstUserController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    // Started once in initTestCase(), shared by every case, and released in cleanupTestCase().
    std::unique_ptr<Sim> m_sim;
    corvane_test::Watchdog m_watchdog;
    // Raw pointers into the doubles that init() hands over by unique_ptr to DeviceInfo, Browser
    // and Updater. Each case reconfigures and inspects them through these pointers.
    FixedDeviceInfo* m_device = nullptr;
    RecordingBrowser* m_browser = nullptr;
    RecordingUpdater* m_updater = nullptr;
    // Raised once per init(). Together with the process id it keeps every case's hardware id
    // distinct.
    int m_uuidSeq = 0;

    // Fetches the simulator's request journal. An empty path keeps every entry, and an entry
    // without a path matches only the empty path. An answer that is not an object with a requests
    // array gives an empty array.
    Json requests(const QString& path)
    {
        const Json data = m_sim->ctl("GET", "requests").data();
        Json out = Json::array();
        if (data.is_object() && data["requests"].is_array())
            for (const Json& e : data["requests"])
                if (path.isEmpty() || e.value("path", "") == path.toStdString())
                    out.push_back(e);
        return out;
    }
    // The doubles this case installed.
    UserPlatform platform() { return {*m_device, *m_browser, *m_updater}; }

    // Entries in the journal for one path, counted since the last requests/clear.
    int count(const QString& path) { return static_cast<int>(requests(path).size()); }

    // Makes the simulator answer the next count requests to path with status. AppHttp has three
    // retry delays, so one call makes up to four attempts; a count of 4 therefore makes a single
    // call fail outright.
    void fault(const QString& path, int count, int status)
    {
        QCOMPARE(
            m_sim->ctl("POST", "faults", {{"path", path.toStdString()}, {"count", count}, {"status", status}}).status,
            200);
    }

    // A controller for this device, signed in by the given e-mail account
    // (guest when empty), with its first refreshes finished.
    std::unique_ptr<UserController> signedIn(const QString& email = {})
    {
        // The guest path runs initData(), which describes the device and makes a guest sign-in.
        // The e-mail path passes true, which picks sign-in over registration;
        // emailSignInAndRegistration shows true giving loginType "email".
        auto c = std::make_unique<UserController>(false, platform());
        if (email.isEmpty())
            run(c->initData());
        else
            run(c->loginUsernameAsync(email, simtest::kSeedPassword, true));
        // Waiting here keeps the follow-up refreshes of the sign-in out of the request counts that
        // the calling case takes next.
        settle(*c);
        return c;
    }

    // Waits until the refreshes a sign-in starts have answered, and those
    // they start in turn: a free-time grant fetches the profile once more,
    // and on a loaded machine that answer can come after the first ones.
    // A request is counted from the moment it is started until its answer
    // has been handled, so no count of zero falls between two links of a chain.
    static void settle(UserController& c)
    {
        // The four conditions mean the profile arrived (role set), the device-list refresh ended,
        // messages arrived, and nothing is still on its way. All must hold at the same moment
        // within 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(c.userData().role.has_value() && !c.sessionLoading() &&
                                     !c.messageList().empty() && AppHttp::getInstance().inFlight() == 0,
                                 15000);
    }

private slots:
    void initTestCase()
    {
        // The app state lives in the temporary directory, so settings written by this run leave
        // the user's own untouched.
        QVERIFY(simtest::startAppAgainstSim(m_sim, m_state.path()));
        // Retries run almost at once, so fault cases do not wait. Three delays mean four attempts
        // per call, which the fault counts of 4 and the "4 * 3 + 1" in sessionBackOff rely on.
        AppHttp::getInstance().retryDelays = {1ms, 1ms, 1ms};
    }

    void init()
    {
        // Armed per case. A case that hangs longer than 60 s is stopped by the watchdog instead of
        // blocking the whole run.
        m_watchdog.start(60s);
        // Clears what an earlier case left in process-wide state, such as the token and role, that
        // the following steps expect to start from.
        corvane_test::FreshProcessState::reset();
        // Faults left armed by an earlier case would otherwise hit this case's first requests.
        m_sim->ctl("POST", "faults/clear");
        // Refreshes an earlier case started run on after it returned; they
        // must not land in this case's request journal.
        QTRY_COMPARE_WITH_TIMEOUT(AppHttp::getInstance().inFlight(), 0, 15000);
        // Cleared only after in-flight reached zero. Otherwise a late answer from the previous
        // case could still add an entry.
        m_sim->ctl("POST", "requests/clear");
        auto device = std::make_unique<FixedDeviceInfo>();
        // The guest sign-in sends this hardware id as its account (see guestSignInOnFirstStart).
        // Combining the pid and m_uuidSeq makes a new guest account per case and per process.
        device->deviceValue = {"Studio Mac", "Mac14,13", "14",
                               QStringLiteral("UUID-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_uuidSeq)};
        // Version name, build number and package id. The build "42" becomes appVersionCode 42, and
        // a non-numeric build leaves appVersionCode empty (deviceDescriptionFallbacks).
        device->packageValue = {"1.0.0", "42", "com.corvane"};
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards.
        m_device = device.get();
        // As the start-up description leaves it, for cases that do not run it.
        GlobalData::appData().userDevice.uuid = device->deviceValue.hardwareId;
        // Sent as both referrer and device osType in the guest login body, and as flavor and
        // osType in the update check.
        GlobalData::appData().userDevice.osType = QStringLiteral("Macos");
        // Installing new doubles replaces those of the previous case, which is why the raw
        // pointers are refreshed in this same function.
        DeviceInfo::setCurrent(std::move(device));
        auto browser = std::make_unique<RecordingBrowser>();
        m_browser = browser.get();
        Browser::setCurrent(std::move(browser));
        auto updater = std::make_unique<RecordingUpdater>();
        m_updater = updater.get();
        Updater::setCurrent(std::move(updater));
    }

    // Clock::reset() undoes any Clock::setFixed() so later cases run on real time. On failure the
    // log tail goes to stderr.
    void cleanup()
    {
        m_watchdog.stop();
        Clock::reset();
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "--- app log tail ---\n%s\n", qPrintable(appLog().right(4000)));
    }

    // Resetting the unique_ptr is what stops the simulator once every case has run.
    void cleanupTestCase() { m_sim.reset(); }

    // A fresh install: the device is described, a guest account is made, the
    // profile, messages and free time follow, and the reward is offered.
    void guestSignInOnFirstStart()
    {
        // The spy is made before the controller, so a grant announced during initData() or the
        // refreshes after it is not missed.
        QSignalSpy reward(&UiFeedback::instance(), &UiFeedback::rewardDialogRequested);
        auto c = std::make_unique<UserController>(false, platform());
        QSignalSpy nodes(c.get(), &UserController::nodeListRequested);
        // initData() returns after the device record and the sign-in. The profile, messages, free
        // time and node list are checked only after settle().
        run(c->initData());

        const UserDevice& d = GlobalData::appData().userDevice;
        QCOMPARE(d.deviceName, QString("Studio Mac"));
        QCOMPARE(d.model, QString("Mac14,13"));
        QCOMPARE(d.osVersion, QString("14"));
        // Language and country both come from the double's locale, en_US, whose region gives "US".
        QCOMPARE(d.language, QString("en_US"));
        QCOMPARE(d.deviceCountryCode, QString("US"));
        // Build number "42" from packageValue, parsed to a number.
        QCOMPARE(d.appVersionCode, std::optional<qint64>(42));
        QCOMPARE(d.appVersionName, QString("1.0.0"));
        QVERIFY(!GlobalData::appData().token.value_or("").isEmpty());

        // Exactly one login request, so the first start makes no repeated guest sign-in.
        const Json logins = requests("/v1/user/login");
        QCOMPARE(logins.size(), 1u);
        const Json body = logins[0]["body"];
        QCOMPARE(body["loginType"], "guest");
        // The guest account is the hardware id that init() generated.
        QCOMPARE(QString::fromStdString(body["account"]), m_device->deviceValue.hardwareId);
        QCOMPARE(body["referrer"], "Macos");
        QCOMPARE(body["device"]["brand"], "Apple");
        QCOMPARE(body["device"]["osType"], "Macos");

        settle(*c);
        QCOMPARE(c->userData().role, QString("guest"));
        // A guest has a role but is not signed in: isLogin() is true only for role "user"
        // (isLoginFollowsRole).
        QVERIFY(!c->isLogin());
        QVERIFY(c->hasNewMsg());
        QTRY_COMPARE_WITH_TIMEOUT(reward.size(), 1, 10000);
        // The reward carries the granted time in milliseconds: 3600 × 1000 = 3,600,000, one hour.
        QCOMPARE(reward.at(0).at(0).toLongLong(), 3600LL * 1000);
        QTRY_COMPARE_WITH_TIMEOUT(nodes.size(), 1, 10000);
        // The address is filled in by a later answer, so it is polled instead of read once.
        QTRY_VERIFY_WITH_TIMEOUT(GlobalData::appData().userDevice.ipAddress.value_or("") != "", 10000);
    }

    // A stored token is refreshed, not replaced by a new guest sign-in.
    void storedTokenRefreshesInsteadOfSigningIn()
    {
        // A valid token of another guest account. The controller must keep it and refresh the
        // profile with it.
        GlobalData::appData().token = m_sim->guestToken("other-device");
        // Cleared after guestToken() so the login count below measures only the controller.
        m_sim->ctl("POST", "requests/clear");
        auto c = std::make_unique<UserController>(false, platform());
        run(c->loginGuestAsync());
        QTRY_VERIFY_WITH_TIMEOUT(c->userData().role.has_value(), 10000);
        // Zero logins: the stored token was used as it is.
        QCOMPARE(count("/v1/user/login"), 0);
    }

    // Each input is broken on purpose. The locale read fails, the build number is not numeric, and
    // the hardware id is empty; the description must still be complete and stable.
    void deviceDescriptionFallbacks()
    {
        // A non-empty token makes initData() skip the guest sign-in, so only the device
        // description is exercised.
        GlobalData::appData().token = QStringLiteral("x"); // no sign-in wanted here
        GlobalData::appData().userDevice.language = QStringLiteral("de_DE");
        m_device->localeFails = true;
        m_device->packageValue.buildNumber = QStringLiteral("12a");
        m_device->deviceValue.hardwareId.clear();
        auto c = std::make_unique<UserController>(false, platform());
        run(c->initData());
        const UserDevice first = GlobalData::appData().userDevice;
        // When the locale cannot be read, the language already stored is kept.
        QCOMPARE(first.language, QString("de_DE"));
        // "12a" cannot be read as a number, so no version code is set instead of a wrong one.
        QVERIFY(!first.appVersionCode.has_value());
        // With no hardware id, some uuid is still produced. The second initData() checks that it
        // is kept, not regenerated.
        QVERIFY(!first.uuid.value_or("").isEmpty());
        QVERIFY(appLog().contains("locale read failed: "));
        run(c->initData());
        QCOMPARE(GlobalData::appData().userDevice.uuid, first.uuid); // the guest account stays the same
    }

    // The token is present but empty, not nullopt. An empty token must still stop all three calls
    // before any request.
    void nothingIsRequestedWithoutToken()
    {
        GlobalData::appData().token = QString();
        UserController c(false, platform());
        run(c.getMessageAsync());
        run(c.getUserInfoAsync());
        run(c.getFreeTimeAsync());
        for (const char* path : {"/v1/message", "/v1/user", "/v1/user/get_free_time"})
            QCOMPARE(count(path), 0);
    }

    // Each row names the one toast expected. The blank account " " passes the empty-field check,
    // reaches the service, and is refused there.
    void emailValidation_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("toast");
        // clang-format off
        QTest::newRow("no account") << "" << "secret" << "Username can not empty";
        QTest::newRow("nothing") << "" << "" << "Username can not empty";
        QTest::newRow("no password") << "a@b.c" << "" << "Password can not empty";
        QTest::newRow("wrong password") << kFreeEmail << "nope" << "Incorrect e-mail address or password";
        QTest::newRow("blank account is not trimmed away") << " " << "x" << "Incorrect e-mail address or password";
        // clang-format on
    }

    // A refused or incomplete sign-in shows exactly one toast, leaves the fields as typed, and
    // stores no token.
    void emailValidation()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, toast);
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        QSignalSpy loading(&UiFeedback::instance(), &UiFeedback::loadingChanged);
        UserController c(false, platform());
        QSignalSpy cleared(&c, &UserController::signInFieldsCleared);
        run(c.loginUsernameAsync(account, password, true));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), toast);
        QCOMPARE(cleared.size(), 0);
        // Holds both for a token that is absent and for one that is empty.
        QVERIFY(!GlobalData::appData().token.value_or("").size());
        // The loading indicator is shown only around a request, and closed.
        if (!loading.isEmpty())
            QCOMPARE(loading.last().at(0).toBool(), false);
    }

    // The pid makes the registration address one the simulator has not seen yet.
    void emailSignInAndRegistration_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("signIn");
        QTest::newRow("sign in") << kFreeEmail << true;
        QTest::newRow("register") << QStringLiteral("new-%1@corvane.test").arg(QCoreApplication::applicationPid())
                                  << false;
    }

    // A successful sign-in or registration clears the fields, opens "home" once, and wraps the
    // single request in one show and one hide of the loading indicator.
    void emailSignInAndRegistration()
    {
        QFETCH(QString, email);
        QFETCH(bool, signIn);
        QSignalSpy pages(&UiFeedback::instance(), &UiFeedback::pageRequested);
        QSignalSpy loading(&UiFeedback::instance(), &UiFeedback::loadingChanged);
        UserController c(false, platform());
        QSignalSpy cleared(&c, &UserController::signInFieldsCleared);
        QVERIFY(QCoro::waitFor(c.loginUsernameAsync(email, simtest::kSeedPassword, signIn)));
        // signIn true sends "email"; false sends "regEmail".
        QCOMPARE(requests("/v1/user/login")[0]["body"]["loginType"], signIn ? "email" : "regEmail");
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).at(0).toString(), QString("home"));
        QCOMPARE(loading.size(), 2);
        QCOMPARE(loading.at(1).at(0).toBool(), false);
        settle(c);
        QVERIFY(c.isLogin());
        QCOMPARE(c.email(), email);
    }

    // Only "user" counts as signed in. No role, "guest" and "anonymous" do not.
    void isLoginFollowsRole_data()
    {
        QTest::addColumn<std::optional<QString>>("role");
        QTest::addColumn<bool>("isLogin");
        QTest::newRow("none") << std::optional<QString>() << false;
        QTest::newRow("guest") << std::optional<QString>("guest") << false;
        QTest::newRow("anonymous") << std::optional<QString>("anonymous") << false;
        QTest::newRow("user") << std::optional<QString>("user") << true;
    }

    void isLoginFollowsRole()
    {
        QFETCH(std::optional<QString>, role);
        QFETCH(bool, isLogin);
        GlobalData::appData().userData.role = role;
        // A temporary controller is enough, since isLogin() reads the role just set in GlobalData.
        QCOMPARE(UserController(false, platform()).isLogin(), isLogin);
    }

    // Sign-out sends loginType "logout" and leaves a different token and a role, which is a guest
    // session. A registered account that is then deleted sends "delete" and ends on the main
    // screen.
    void logoutAndDelete()
    {
        auto c = signedIn(kFreeEmail);
        QVERIFY(c->isLogin());
        const QString realToken = *GlobalData::appData().token;
        QSignalSpy pages(&UiFeedback::instance(), &UiFeedback::pageRequested);
        QVERIFY(QCoro::waitFor(c->logoutAsync()));
        QCOMPARE(requests("/v1/user/login").back()["body"]["loginType"], "logout");
        // Comparing with the token captured above shows the session was replaced, not kept.
        QVERIFY(*GlobalData::appData().token != realToken);
        QCOMPARE(pages.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!c->isLogin() && c->userData().role.has_value(), 10000);

        // Deleting a registered account ends on the main screen with a guest.
        const QString email = QStringLiteral("gone-%1@corvane.test").arg(QCoreApplication::applicationPid());
        // Registration (false) of a fresh address, so the deletion below removes an account no
        // other case uses.
        QVERIFY(QCoro::waitFor(c->loginUsernameAsync(email, "pw-123456", false)));
        QTRY_VERIFY_WITH_TIMEOUT(c->isLogin(), 10000);
        QSignalSpy main(&UiFeedback::instance(), &UiFeedback::mainScreenRequested);
        QVERIFY(QCoro::waitFor(c->loginDeleteAsync()));
        QCOMPARE(requests("/v1/user/login").back()["body"]["loginType"], "delete");
        QCOMPARE(main.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!c->isLogin(), 10000);
        // After deletion the simulator no longer issues a token for that address and password.
        QVERIFY(m_sim->emailToken(email, "pw-123456", "x").isEmpty());
    }

    // A token the service no longer knows ends in a new guest sign-in
    // through the HTTP client's 401 path.
    void unauthorizedFallsBackToGuest()
    {
        // Registering the controller gives the 401 path a controller whose guest sign-in it can
        // start.
        auto c = std::make_unique<UserController>(false, platform());
        UserController::registerAsGuestLogin(c.get());
        // A token the simulator never issued, so the profile request comes back 401.
        GlobalData::appData().token = QStringLiteral("revoked-token");
        run(c->getUserInfoAsync());
        QTRY_VERIFY_WITH_TIMEOUT(!GlobalData::appData().token.value_or("").isEmpty() &&
                                     *GlobalData::appData().token != "revoked-token",
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(c->userData().role, QString("guest"), 10000);
        QCOMPARE(requests("/v1/user/login")[0]["body"]["loginType"], "guest");
    }

    // A first start sends several requests before it has a token; their 401
    // answers all ask for a guest sign-in, and only one may happen.
    void unauthorizedBurstSignsInOnce()
    {
        // Four node-list requests go out together without a token. Each one's 401 asks for a guest
        // sign-in, and only one sign-in may reach the service.
        auto c = std::make_unique<UserController>(false, platform());
        UserController::registerAsGuestLogin(c.get());
        // Exceptions are swallowed because the requests without a token are expected to fail; only
        // the sign-in they cause is counted.
        auto askForNodes = []() -> QCoro::Task<void> {
            try {
                auto request = AppApi::getNodeList();
                co_await request;
            } catch (const std::exception&) {
            }
        };
        GlobalData::appData().token = std::nullopt;
        for (int i = 0; i < 4; ++i)
            QCoro::connect(askForNodes(), c.get(), [] {});
        QTRY_VERIFY_WITH_TIMEOUT(GlobalData::appData().token.has_value(), 10000);
        // Gives a second, unwanted sign-in time to reach the journal before the count.
        QTest::qWait(300);
        QCOMPARE(count("/v1/user/login"), 1);
    }

    // The service keeps one session per device: an e-mail sign-in ends the
    // guest session, so the guest's requests still on their way come back
    // 401 before the sign-in's own answer. They must not start a guest
    // sign-in, which would in turn end the new session.
    void aSignInOnItsWayIsNotUndoneByTheOldSessionsAnswers()
    {
        auto c = signedIn();
        UserController::registerAsGuestLogin(c.get());
        m_sim->ctl("POST", "requests/clear");
        // The guest session's header, captured before the e-mail sign-in replaces it.
        const QByteArray guestAuthorization = AuthInterceptor::currentAuthorization();
        QVERIFY(!guestAuthorization.isEmpty());

        auto login = c->loginUsernameAsync(kFreeEmail, simtest::kSeedPassword, true);
        // Stands in for a late 401 to a request sent with the old guest header, arriving while the
        // sign-in is still on its way.
        AuthInterceptor::onError(401, guestAuthorization);
        QVERIFY(QCoro::waitFor(std::move(login)));
        settle(*c);

        // One login, the e-mail one. The late 401 started no guest sign-in.
        QCOMPARE(count("/v1/user/login"), 1);
        QVERIFY(c->isLogin());
        QCOMPARE(c->email(), kFreeEmail);
    }

    // Worked values. 30 s is under a minute and gives two empty strings. 1 h 59 min rounds down to
    // "1 Hour". 36 h gives "1 Day" and 50 h gives "2 Days". A negative time reads like zero.
    void grantedTimeText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("unit");
        constexpr qint64 h = 3'600'000, m = 60'000;
        // clang-format off
        QTest::newRow("zero") << 0LL << "0" << "Minutes";
        QTest::newRow("negative") << -5LL << "0" << "Minutes";
        QTest::newRow("30 s") << 30'000LL << "" << "";
        QTest::newRow("1 min") << m << "1" << "Minute";
        QTest::newRow("5 min") << 5 * m << "5" << "Minutes";
        QTest::newRow("1 h 59 min") << h + 59 * m << "1" << "Hour";
        QTest::newRow("3 h") << 3 * h << "3" << "Hours";
        QTest::newRow("24 h") << 24 * h << "1" << "Day";
        QTest::newRow("36 h") << 36 * h << "1" << "Day";
        QTest::newRow("50 h") << 50 * h << "2" << "Days";
        // clang-format on
    }

    // getFreeTime1 gives the number and getFreeTime2 the unit word, singular for 1.
    void grantedTimeText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, number);
        QFETCH(QString, unit);
        QCOMPARE(UserController::getFreeTime1(ms), number);
        QCOMPARE(UserController::getFreeTime2(ms), unit);
    }

    // 429 answers: the retry after 2 s and after 4 s fall inside the 5 s
    // spacing and send nothing; the one after 8 s sends; success resets.
    void sessionBackOff()
    {
        // Trace: at 0 s, four 429 attempts schedule a retry in 2000 ms. At 2 s the retry is within
        // 5 s of the last request and sends nothing, and the delay doubles to 4000. At 5 s a call
        // is allowed again; at 9 s the retry is only 4 s later and sends nothing. At 10 s the next
        // retry is set for 8000 ms; at 18 s it sends one request, succeeds, and the delay resets
        // to 2000.
        auto c = signedIn();
        const QString path = QStringLiteral("/v1/user/user_session");
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
        // Retries are captured instead of set on a timer, so the case decides when each one fires.
        c->setSessionRetryScheduler(
            [&](std::chrono::milliseconds d, std::function<void()> f) { scheduled.emplace_back(d, f); });
        // Sixty seconds ahead keeps the sign-in's own fetch far outside the 5 s spacing.
        const auto t0 = Clock::now() + 60s; // well past the sign-in's own fetch
        auto at = [&](std::chrono::milliseconds offset) { Clock::setFixed(t0 + offset); };
        // Each call is tried four times by the HTTP client before it fails.
        auto rateLimited = [&](std::chrono::milliseconds offset) {
            at(offset);
            fault(path, 4, 429);
            run(c->getUserSessionAsync());
        };
        // Returns how many requests one retry sent. It returns -1 if the refresh has not ended
        // within 10 s, which fails the QCOMPARE it feeds.
        auto fireRetry = [&](std::chrono::milliseconds offset) -> int {
            at(offset);
            const int before = count(path);
            scheduled.back().second();
            if (!QTest::qWaitFor([&] { return !c->sessionLoading(); }, 10000))
                return -1;
            return count(path) - before;
        };

        const int before = count(path);
        rateLimited(0s);
        QCOMPARE(scheduled.size(), 1u);
        QCOMPARE(scheduled[0].first, 2000ms);
        QCOMPARE(fireRetry(2s), 0);
        QCOMPARE(c->sessionRetryDelay(), 4000ms);

        rateLimited(5s); // exactly 5 s after the previous request: allowed
        QCOMPARE(scheduled.size(), 2u);
        QCOMPARE(scheduled[1].first, 4000ms);
        QCOMPARE(fireRetry(9s), 0);

        rateLimited(10s);
        QCOMPARE(scheduled[2].first, 8000ms);
        QCOMPARE(c->sessionRetryDelay(), 16000ms);
        QCOMPARE(fireRetry(18s), 1);
        QCOMPARE(c->sessionRetryDelay(), 2000ms);
        QCOMPARE(scheduled.size(), 3u);
        QVERIFY(!c->userSession().list.empty());

        // Within 5 s of the last request nothing is sent; other failures only log.
        at(20s);
        // At 20 s it is 2 s after the request at 18 s, so nothing is sent. The total stays at
        // three failed calls of four attempts plus one success: 13.
        run(c->getUserSessionAsync());
        QCOMPARE(count(path) - before, 4 * 3 + 1);
        at(30s);
        // A 500 fails all four attempts but schedules no retry. Only 429 answers are retried.
        fault(path, 4, 500);
        run(c->getUserSessionAsync());
        QCOMPARE(scheduled.size(), 3u);
        QVERIFY(appLog().contains("getUserSession failed"));
    }

    void readMessages()
    {
        // settle() in signedIn() waited for messages, and the simulator seeds three.
        auto c = signedIn();
        QCOMPARE(c->messageList().size(), 3u);
        // No message has id 0, so nothing is recorded.
        c->read(0);
        QVERIFY(GlobalData::appData().readMsgIds.empty());
        c->read(2);
        // Reading the same id twice stores it once.
        c->read(2);
        QCOMPARE(GlobalData::appData().readMsgIds, std::vector<qint64>{2});
        // The next fetch marks only id 2 as read, and the other two keep hasNewMsg true.
        run(c->getMessageAsync());
        for (const MessageItem& m : c->messageList())
            QCOMPARE(m.isRead, std::optional<bool>(m.id == 2));
        QVERIFY(c->hasNewMsg());
        c->read(1);
        c->read(3);
        run(c->getMessageAsync());
        // Once ids 1, 2 and 3 are all read, nothing is new.
        QVERIFY(!c->hasNewMsg());
        QCOMPARE(c->messageModel()->rowCount(), 3);
    }

    void kickOutOtherDevice()
    {
        auto c = signedIn(kFreeEmail);
        // Signs the same account in from a second device, "kick-me", so the device list has
        // another entry to sign out.
        m_sim->emailToken(kFreeEmail, simtest::kSeedPassword, "kick-me");
        // Moving the clock 10 s forward gets past the 5 s spacing, so this fetch is really sent.
        Clock::setFixed(Clock::now() + 10s);
        run(c->getUserSessionAsync());
        const auto& list = c->userSession().list;
        auto other = std::find_if(list.begin(), list.end(), [](const UserSessionItem& i) {
            return i.device && i.device->uuid == QString("kick-me");
        });
        QVERIFY(other != list.end());
        const UserSessionItem victim = *other;
        Clock::setFixed(Clock::now() + 10s);
        QVERIFY(QCoro::waitFor(c->kickOutAsync(victim)));
        // The service is asked to sign the device out by its eid.
        QCOMPARE(requests("/v1/user/kick_device").back()["body"]["eid"], *victim.device->eid);
        QTRY_VERIFY_WITH_TIMEOUT(
            !c->sessionLoading() &&
                std::none_of(c->userSession().list.begin(), c->userSession().list.end(),
                             [](const UserSessionItem& i) { return i.device && i.device->uuid == QString("kick-me"); }),
            10000);

        // The service's refusal is shown as it is.
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Kicking the same device a second time is refused, and the service's message is shown
        // unchanged as the toast.
        QVERIFY(!QCoro::waitFor(c->kickOutAsync(victim)));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QString("No such device"));
    }

    // Right after a fetch the refresh is throttled; the device the service
    // signed out leaves the list all the same.
    void aKickedDeviceLeavesTheListWithinTheThrottle()
    {
        // Right after a fetch a refresh would be throttled. The device must leave the list
        // locally, without a new fetch.
        auto c = signedIn(kFreeEmail);
        m_sim->emailToken(kFreeEmail, simtest::kSeedPassword, "kick-me-too");
        // This is the last clock step; the kick below follows at once, within the throttle.
        Clock::setFixed(Clock::now() + 10s);
        run(c->getUserSessionAsync());
        const auto& list = c->userSession().list;
        const auto other = std::find_if(list.begin(), list.end(), [](const UserSessionItem& i) {
            return i.device && i.device->uuid == QString("kick-me-too");
        });
        QVERIFY(other != list.end());
        const UserSessionItem victim = *other;
        const int before = c->sessionCount();
        const auto fetches = requests("/v1/user/user_session").size();
        QVERIFY(QCoro::waitFor(c->kickOutAsync(victim)));
        QCOMPARE(c->sessionCount(), before - 1);
        // No extra fetch was sent, yet the count fell by one.
        QCOMPARE(requests("/v1/user/user_session").size(), fetches);
    }

    // The recharge page gets a web token and the current locale as mylang. The help page needs
    // neither. Each opening wraps its request in a show and a hide of the loading indicator, four
    // signals in all.
    void webPages()
    {
        auto c = signedIn();
        GlobalData::appData().currentLocale = QStringLiteral("de");
        QSignalSpy loading(&UiFeedback::instance(), &UiFeedback::loadingChanged);
        run(c->toRechargeAsync());
        run(c->toSupportAsync());
        QCOMPARE(m_browser->opened.size(), 2);
        const QString recharge = m_browser->opened[0].toString();
        QVERIFY2(recharge.contains("/recharge?webToken=") && recharge.endsWith("&mylang=de"), qPrintable(recharge));
        QVERIFY(m_browser->opened[1].toString().endsWith("/help"));
        QCOMPARE(loading.size(), 4);
        QCOMPARE(loading.last().at(0).toBool(), false);

        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Four 503s exhaust all four attempts for the web token, so a toast is shown and no page
        // opens.
        fault("/web/user/token", 4, 503);
        run(c->toRechargeAsync());
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(m_browser->opened.size(), 2);
    }

    // Addresses from the service reach the browser only when they are web
    // addresses.
    void onlyWebAddressesAreOpened_data()
    {
        // Only http and https addresses with a host are opened. "&mylang=en" is what remains when
        // the service gives no recharge page address.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        // clang-format off
        QTest::newRow("https") << "https://www.corvane.com/recharge?webToken=1&mylang=en" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/help" << true;
        QTest::newRow("file") << "file:///Applications/Calculator.app" << false;
        QTest::newRow("custom scheme") << "x-apple.systempreferences:com.apple" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty (no recharge page)") << "&mylang=en" << false;
        // clang-format on
    }

    void onlyWebAddressesAreOpened()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        // Asks the installed double and compares what it says against what it recorded as opened.
        QCOMPARE(Browser::current().openWebAddress(address), opened);
        QCOMPARE(m_browser->opened.size(), opened ? 1 : 0);
    }

    // The screens bind to each property: a property's signal goes out when
    // its value changes, and only then, through sign-in, refreshes,
    // sign-out and signing a device out.
    void propertiesAnnounceEachChange()
    {
        // The watch is made before initData(), so every announcement from the first sign-in onward
        // is counted.
        auto c = std::make_unique<UserController>(false, platform());
        PropertyWatch watch(c.get());
        run(c->initData());
        settle(*c);
        QVERIFY(c->sessionCount() > 0);
        for (const char* name : {"role", "userId", "expireTime", "sessionCount", "hasNewMsg"})
            QVERIFY2(watch.count(name) > 0, name);
        // A guest never becomes signed in, so isLogin() keeps its value and sends nothing.
        QCOMPARE(watch.count("isLogin"), 0); // a guest is not signed in
        QCOMPARE(watch.faults(), QStringList());

        // The same account again: the record is replaced, no property moves.
        watch.restart();
        QSignalSpy records(c.get(), &UserController::userDataChanged);
        // The same account's profile again. The record is replaced and announced once, and no
        // derived property moves.
        run(c->getUserInfoAsync());
        QCOMPARE(records.size(), 1);
        for (const char* name : {"isLogin", "userId", "role", "email", "displayName", "level", "expireTime",
                                 "userNumber", "maxClient", "sessionCount", "hasNewMsg"})
            QVERIFY2(watch.count(name) == 0, name);

        watch.restart();
        Clock::setFixed(Clock::now() + 10s);
        // The clock step lets the sign-in's device-list refresh through the 5 s spacing.
        QVERIFY(QCoro::waitFor(c->loginUsernameAsync(kFreeEmail, simtest::kSeedPassword, true)));
        QTRY_VERIFY_WITH_TIMEOUT(c->isLogin() && !c->sessionLoading(), 10000);
        // Each of these changes exactly once from guest to e-mail account.
        for (const char* name : {"isLogin", "userId", "role", "email", "displayName", "userNumber"})
            QVERIFY2(watch.count(name) == 1, name);
        QCOMPARE(watch.faults(), QStringList());

        // Another device signs in and is signed out again from here.
        m_sim->emailToken(kFreeEmail, simtest::kSeedPassword, "watched-device");
        Clock::setFixed(Clock::now() + 10s);
        run(c->getUserSessionAsync());
        const int before = c->sessionCount();
        watch.restart();
        int row = -1;
        // Finds the model row of the second device by its uuid. With duplicates, the last match
        // wins.
        for (int i = 0; i < c->sessionModel()->rowCount(); ++i)
            if (c->sessionModel()->index(i).data(SessionListModel::UuidRole) == QString("watched-device"))
                row = i;
        QVERIFY(row >= 0);
        Clock::setFixed(Clock::now() + 10s);
        // kickOut() starts the request without waiting, so the count is polled.
        c->kickOut(row);
        QTRY_COMPARE_WITH_TIMEOUT(c->sessionCount(), before - 1, 10000);
        QCOMPARE(watch.count("sessionCount"), 1);
        QCOMPARE(watch.count("isLogin"), 0);

        watch.restart();
        run(c->logoutAsync());
        QTRY_VERIFY_WITH_TIMEOUT(!c->isLogin() && !c->sessionLoading(), 10000);
        // Sign-out leaves the e-mail account, and the address changes once.
        QTRY_VERIFY_WITH_TIMEOUT(watch.count("email") == 1, 10000);
        QCOMPARE(watch.faults(), QStringList());
    }

    // QML reaches the controller as a singleton: the instance registered at
    // start-up, which the engine must never delete.
    void qmlSingletonIsTheRegisteredInstance()
    {
        QJSEngine engine;
        // create() returns null before any instance is registered with ServiceLocator.
        QCOMPARE(UserController::create(nullptr, &engine), nullptr); // none registered yet
        // ServiceLocator keeps the unique_ptr, and c is a plain pointer into it.
        auto* c = ServiceLocator::put(std::make_unique<UserController>(false, platform()));
        // The QPointer becomes null if the object is deleted, which would show that the engine
        // destroyed it.
        QPointer<UserController> alive(c);
        {
            // A scoped engine exposes the instance, collects garbage and is destroyed. The
            // instance must outlive all three.
            QJSEngine scoped;
            QCOMPARE(UserController::create(nullptr, &scoped), c);
            QCOMPARE(QJSEngine::objectOwnership(c), QJSEngine::CppOwnership);
            scoped.globalObject().setProperty("user", scoped.newQObject(c));
            scoped.collectGarbage();
        }
        QVERIFY(alive);
    }

    // What a screen waits on: each ...Task resolves in script with whether it
    // worked.
    void qmlTasksResolveWithTheOutcome_data()
    {
        // Each row runs one call from script on a guest controller and checks the value the
        // promise resolves with. Rows 99 and -1 name no row of the device list.
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("outcome");
        const QString signIn =
            QStringLiteral("user.loginUsernameTask('%1', '%2', true)").arg(kFreeEmail, simtest::kSeedPassword);
        // clang-format off
        QTest::newRow("sign-in") << signIn << true;
        QTest::newRow("sign-in refused") << QStringLiteral("user.loginUsernameTask('%1', 'nope', true)").arg(kFreeEmail)
                                         << false;
        QTest::newRow("sign-in, empty field") << "user.loginUsernameTask('', 'x', true)" << false;
        QTest::newRow("Google sign-in refused") << "user.loginGoogleOrAppleTask('', '', '', true)" << false;
        QTest::newRow("sign-out") << "user.logoutTask()" << true;
        QTest::newRow("delete") << "user.loginDeleteTask()" << true;
        QTest::newRow("kick out, no such row") << "user.kickOutTask(99)" << false;
        QTest::newRow("kick out, negative row") << "user.kickOutTask(-1)" << false;
        // clang-format on
    }

    void qmlTasksResolveWithTheOutcome()
    {
        QFETCH(QString, call);
        QFETCH(bool, outcome);
        auto c = signedIn();
        // Lets the Task values returned to script be continued with then().
        QCoro::Qml::registerTypes();
        QQmlEngine engine;
        // The unique_ptr c owns the controller, so the engine must not delete it.
        QJSEngine::setObjectOwnership(c.get(), QJSEngine::CppOwnership);
        engine.globalObject().setProperty("user", engine.newQObject(c.get()));
        // The script stores the resolved value in a global. evaluate() returns true unless the
        // call throws before a Task is returned.
        const QJSValue started =
            engine.evaluate(QStringLiteral("var outcome; %1.then(function(ok) { outcome = ok; }); true").arg(call));
        QVERIFY2(!started.isError(), qPrintable(started.toString()));
        QTRY_VERIFY_WITH_TIMEOUT(!engine.globalObject().property("outcome").isUndefined(), 10000);
        QCOMPARE(engine.globalObject().property("outcome").toBool(), outcome);
    }

    void updateCheck_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("optional") << false;
        QTest::newRow("forced") << true;
    }

    void updateCheck()
    {
        QFETCH(bool, force);
        auto c = std::make_unique<UserController>(false, platform());
        // An empty token makes initData() sign in as a guest, as guestSignInOnFirstStart shows.
        GlobalData::appData().token = QString();
        run(c->initData()); // device record; the guest sign-in is incidental
        // From here the simulator offers version 9.1.0, forced or optional per row, with the feed
        // the updater is given.
        m_sim->ctl("POST", "update",
                   {{"latestVersion", "9.1.0"},
                    {"content", "Faster connections"},
                    {"isForce", force},
                    {"appUrl", "https://updates.corvane.test/appcast.xml"}});
        QSignalSpy dialogs(&UiFeedback::instance(), &UiFeedback::updateDialogRequested);
        QSignalSpy dismissed(&UiFeedback::instance(), &UiFeedback::updateDialogDismissRequested);
        QSignalSpy pending(c.get(), &UserController::updateDialogPendingChanged);
        QVERIFY(!c->updateDialogPending());
        // false marks a check the user did not ask for. The offer still raises the dialog and sets
        // pending.
        run(c->checkUpdateAsync(false));
        QVERIFY(c->updateDialogPending());
        QCOMPARE(pending.size(), 1);
        const Json body = requests("/v1/app/version").back()["body"];
        // Without a current locale, the language is "en" and the country "us" (see
        // updateCheckLanguage).
        QCOMPARE(body, (Json{{"appVersion", "1.0.0"},
                             {"appBuild", 42},
                             {"flavor", "Macos"},
                             {"osType", "Macos"},
                             {"languageCode", "en"},
                             {"countryCode", "us"}}));
        QCOMPARE(dialogs.size(), 1);
        const auto dialog = dialogs.at(0).at(0).value<UpdateDialogRequest>();
        QCOMPARE(dialog.title, QString("New version available v9.1.0"));
        QCOMPARE(dialog.content, QString("Faster connections"));
        QCOMPARE(dialog.force, force);

        // Installing dismisses an optional dialog but leaves a forced one shown. The updater is
        // pointed at the offered feed before it checks.
        run(c->updateNowAsync());
        QCOMPARE(dismissed.size(), force ? 0 : 1);
        QCOMPARE(m_updater->calls, (QStringList{"feed:https://updates.corvane.test/appcast.xml", "check"}));

        // Up to date: a toast only when the user asked.
        m_sim->ctl("POST", "update", {{"latestVersion", "1.0.0"}});
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Up to date on a check the user did not ask for: no toast. A check the user asked for
        // (true) gets one.
        run(c->checkUpdateAsync(false));
        QCOMPARE(toasts.size(), 0);
        run(c->checkUpdateAsync(true));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QString("It is already the latest version"));
        QCOMPARE(dialogs.size(), 1);
        // No new change signal, so the 9.1.0 offer stays pending.
        QCOMPARE(pending.size(), 1); // the offered version can still be installed
    }

    void updateCheckLanguage_data()
    {
        // Rows: no locale falls back to "en" and "us". A region after the underscore is kept as
        // written ("BR"). A four-letter script such as "Hant" is not taken as a region.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        // clang-format off
        QTest::newRow("none") << "" << "en" << "us";
        QTest::newRow("language only") << "de" << "de" << "us";
        QTest::newRow("with region") << "pt_BR" << "pt" << "BR";
        QTest::newRow("script is not a region") << "zh_Hant" << "zh" << "us";
        // clang-format on
    }

    void updateCheckLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QFETCH(QString, country);
        CurrentLocale::set(locale);
        // The request body is built from the locale just set, without a request to the simulator.
        const Json body = UserPages::updateCheckBody();
        QCOMPARE(QString::fromStdString(body["languageCode"]), language);
        QCOMPARE(QString::fromStdString(body["countryCode"]), country);
    }
};

CORVANE_TEST_MAIN(TstUserController)
#include "tst_user_controller.moc"
