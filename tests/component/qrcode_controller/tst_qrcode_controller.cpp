// QR-code sign-in against the service simulator: the fetch, the 2-second
// poll, confirmation from another device and the hand-over to the user
// controller.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "controller/qrcode_controller.h"
#include "controller/user_controller.h"
#include "http/app_http.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "platform/device_info.h"
#include "services/ui_feedback.h"

#include "app_against_sim.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using simtest::Reply;
using simtest::Sim;

namespace {

// Both paths must match what the controller requests, because count() and fault() match the
// simulator's request log and fault rules against them exactly.
const QString kCheck = QStringLiteral("/v1/checkLoginQrCode");
const QString kGetCode = QStringLiteral("/v1/getLoginQrCode");

// Reads the whole application log. It returns an empty string when the file can't be opened, so a
// contains() check then fails instead of passing.
QString appLog()
{
    QFile f(AppLogger::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The simulator process and its state folder live for the whole run. Each case starts from reset
// global data, a reset service locator, cleared faults and requests, and a new UserController.
class TstQrCodeController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    // Started in initTestCase(); destroying it in cleanupTestCase() ends the process, since the
    // Sim destructor calls stop().
    std::unique_ptr<Sim> m_sim;
    // Started with 60 s in init() and stopped in cleanup(), once per case.
    corvane_test::Watchdog m_watchdog;
    // Non-owning. The controller is handed to ServiceLocator as a unique_ptr, and this pointer is
    // replaced in every init().
    UserController* m_users = nullptr;

    // Asks the simulator's control interface for its request log and counts the entries whose
    // "path" equals `path`. It returns -1 when the answer has no "requests" array, so checks like
    // `== 0` or `>= 3` fail rather than pass by accident.
    int count(const QString& path)
    {
        const Reply r = m_sim->ctl("GET", "requests");
        const Json list = r.data().is_object() ? r.data()["requests"] : Json();
        if (!list.is_array())
            return -1;
        return static_cast<int>(std::count_if(
            list.begin(), list.end(), [&](const Json& e) { return e.value("path", "") == path.toStdString(); }));
    }

    // On a non-200 answer, QCOMPARE returns from this helper only. The calling case goes on and is
    // still marked failed.
    void fault(const Json& f) { QCOMPARE(m_sim->ctl("POST", "faults", f).status, 200); }

    // Signs the seeded free account in straight against the simulator, under uuid "phone", to
    // learn its id. The result is 0 when that sign-in fails, which the caller rules out with
    // `userId > 0`.
    qint64 freeUserId()
    {
        Json user;
        m_sim->emailToken("free@corvane.test", simtest::kSeedPassword, "phone", &user);
        return user.value("id", qint64(0));
    }

    // Plays the other device: the simulator records that `userId` approved the code with this
    // check token, so later checks report that user.
    void confirm(const QString& checkToken, qint64 userId)
    {
        QCOMPARE(
            m_sim->ctl("POST", "qr/confirm", {{"checkToken", checkToken.toStdString()}, {"userId", userId}}).status,
            200);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(simtest::startAppAgainstSim(m_sim, m_state.path()));
        // Three 1 ms retry delays, so faults that fail a request several times are used up quickly
        // instead of waiting on longer delays.
        AppHttp::getInstance().retryDelays = {1ms, 1ms, 1ms};
        auto device = std::make_unique<FixedDeviceInfo>();
        device->deviceValue = {"Studio Mac", "Mac14,13", "14", "QR-TEST-DEVICE"};
        device->packageValue = {"1.0.0", "1", "com.corvane"};
        // Fixes the device the controller reports; its uuid is the one init() puts in the global
        // user device.
        DeviceInfo::setCurrent(std::move(device));
    }

    void init()
    {
        m_watchdog.start(60s);
        GlobalData::instance().resetForTesting();
        ServiceLocator::resetForTesting();
        m_sim->ctl("POST", "faults/clear");
        // Done before the request log is cleared, so late requests from an earlier case don't
        // count in this one.
        QTRY_COMPARE_WITH_TIMEOUT(AppHttp::getInstance().inFlight(), 0, 15000); // an earlier case's refreshes
        m_sim->ctl("POST", "requests/clear");
        GlobalData::appData().userDevice.uuid = QStringLiteral("QR-TEST-DEVICE");
        GlobalData::appData().userDevice.osType = QStringLiteral("Macos");
        // A fresh controller per case, so a sign-in from confirmationSignsInOnce doesn't carry
        // into later cases.
        m_users = ServiceLocator::put(std::make_unique<UserController>(false, UserPlatform::installed()));
    }

    void cleanup()
    {
        m_watchdog.stop();
        // On failure, prints the last 4000 characters of the application log to stderr.
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "--- app log tail ---\n%s\n", qPrintable(appLog().right(4000)));
    }

    void cleanupTestCase() { m_sim.reset(); }

    // The first poll comes one period after the code is shown; unconfirmed
    // answers keep the poll going.
    void pollsEveryTwoSeconds()
    {
        QrCodeController qr;
        QCOMPARE(qr.pollInterval, 2000ms);
        QSignalSpy urls(&qr, &QrCodeController::urlChanged);
        // Blocks until the first fetch completes; afterwards there is a token, an http URL,
        // exactly one urlChanged and an active poll.
        QCoro::waitFor(qr.getDataAsync());
        QVERIFY(!qr.checkToken().isEmpty());
        QVERIFY(qr.url().startsWith("http"));
        QCOMPARE(urls.size(), 1);
        QVERIFY(qr.isPolling());
        // The same schedule ten times faster.
        qr.pollInterval = 200ms;
        // Restarts the poll so the 200 ms period applies. After 150 ms, less than one period, no
        // check request may have been sent yet.
        qr.getCheckToken();
        QSignalSpy answers(&qr, &QrCodeController::pollAnswered);
        QTest::qWait(150);
        QCOMPARE(count(kCheck), 0);
        QVERIFY(answers.wait(5000));
        QVERIFY(answers.wait(5000)); // userId 0 / absent: still polling
        QVERIFY(!qr.isExpired());
        qr.onClose();
        const int polls = count(kCheck);
        QTest::qWait(250);
        // onClose() stops further polls, but one request sent just before it may still reach the
        // log.
        QVERIFY(count(kCheck) <= polls + 1); // at most one answer was already on its way
        QVERIFY(!qr.isPolling());
    }

    // Confirmation signs in once with the check token, even with several
    // slow polls in flight; a failed poll does not stop polling.
    void confirmationSignsInOnce()
    {
        QSignalSpy closes(&UiFeedback::instance(), &UiFeedback::closeTopRouteRequested);
        QSignalSpy pages(&UiFeedback::instance(), &UiFeedback::pageRequested);
        const qint64 userId = freeUserId();
        QVERIFY(userId > 0);
        // Drops freeUserId()'s own sign-in from the log, so the later count of "/v1/user/login"
        // sees only the controller's.
        m_sim->ctl("POST", "requests/clear");
        QrCodeController qr;
        qr.pollInterval = 100ms;
        QSignalSpy confirmed(&qr, &QrCodeController::confirmed);
        QCoro::waitFor(qr.getDataAsync());
        // One check answer comes back as broken JSON. Polling must go on past it (at least three
        // checks) and log the failure.
        fault({{"path", kCheck.toStdString()}, {"count", 1}, {"badJson", true}});
        QTRY_VERIFY_WITH_TIMEOUT(count(kCheck) >= 3, 10000);
        QVERIFY(appLog().contains("checkLoginQrCode failed"));

        // Six check answers, each delayed 400 ms, at a 100 ms period. Several polls are still in
        // flight when confirmation lands, yet the case expects one confirmed signal, one route
        // close, one sign-in and one page request.
        fault({{"path", kCheck.toStdString()}, {"count", 6}, {"delayMs", 400}});
        confirm(qr.checkToken(), userId);
        QVERIFY(confirmed.wait(10000));
        QVERIFY(!qr.isPolling());
        QTRY_VERIFY_WITH_TIMEOUT(m_users->userData().email == QString("free@corvane.test"), 10000);
        QTest::qWait(1000); // the slow answers still in flight arrive
        QCOMPARE(confirmed.size(), 1);
        QCOMPARE(closes.size(), 1);
        QCOMPARE(count("/v1/user/login"), 1);
        QCOMPARE(pages.size(), 1);
        QVERIFY(m_users->isLogin());
    }

    void fetchFailureAndRefresh()
    {
        // Four 503 answers for the code fetch. The asserts expect the first fetch to end on the
        // error URL and the later refresh to get a real code, so all four are spent by the first
        // fetch and its retries.
        fault({{"path", kGetCode.toStdString()}, {"count", 4}, {"status", 503}});
        QrCodeController qr;
        QCoro::waitFor(qr.getDataAsync());
        QCOMPARE(qr.url(), QrCodeController::kErrorUrl);
        QVERIFY(qr.checkToken().isEmpty());
        QVERIFY(!qr.isPolling());
        QVERIFY(appLog().contains("getLoginQrCode failed"));

        // Refresh: without a token to poll for, a new code is fetched.
        QSignalSpy urls(&qr, &QrCodeController::urlChanged);
        qr.getCheckToken();
        QVERIFY(urls.wait(10000));
        QVERIFY(qr.url().startsWith("http"));
        QVERIFY(qr.isPolling());
        qr.onClose();
    }

    void qrImage()
    {
        const QImage image = QrCodeController::qrImage(QStringLiteral("https://www.corvane.com/qr?c=abc"), 4);
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        // The image is square, and its side is a whole number of 4-pixel modules.
        QCOMPARE(image.width() % 4, 0);
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));   // quiet zone
        QCOMPARE(image.pixelColor(16, 16), QColor(Qt::black)); // finder pattern corner
        // A scale of 0 yields a null image.
        QVERIFY(QrCodeController::qrImage(QStringLiteral("x"), 0).isNull());
    }
};

CORVANE_TEST_MAIN(TstQrCodeController)
#include "tst_qrcode_controller.moc"
