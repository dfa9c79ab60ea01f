/*
 * Describes this computer in the persisted device record, looks up its network location, and keeps
 * the app signed in. It uses a guest account tied to the device id when no token is stored, or an
 * account the user picks. Each successful sign-in goes through loginSuccess, which stores the
 * token, saves and emits signedIn. Interactive sign-ins, sign-outs and deletions hold a
 * SessionChange while their request runs. While any is counted, loginGuestAsync stays out, so a
 * guest token cannot overwrite the one on its way. Sign-out and deletion both end by signing in as
 * the guest again.
 */
#include "controller/user_sign_in.h"

#include "controller/user_support.h"
#include "http/app_api.h"
#include "model/global_data.h"
#include "platform/device_info.h"
#include "services/ui_feedback.h"
#include "utils/ip_util/ip_utils.h"

#include <QPointer>
#include <QUuid>

using namespace user_support;

// Counts a sign-in or sign-out from its request until its answer is handled.
class UserSignIn::SessionChange
{
public:
    explicit SessionChange(UserSignIn* owner)
        : m_owner(owner)
    {
        // The count rises on construction and falls on destruction, so a throw or an early
        // co_return still balances it.
        ++m_owner->m_sessionChangesRunning;
    }
    ~SessionChange()
    {
        // If the owner is destroyed while the request waits, the QPointer is null and there is
        // nothing to decrement.
        if (m_owner)
            --m_owner->m_sessionChangesRunning;
    }
    SessionChange(const SessionChange&) = delete;
    SessionChange& operator=(const SessionChange&) = delete;

private:
    QPointer<UserSignIn> m_owner;
};

UserSignIn::UserSignIn(DeviceInfo& device, QObject* parent)
    : QObject(parent)
    , m_device(device)
{
}

QCoro::Task<void> UserSignIn::initData()
{
    // The device record is filled before the guest sign-in builds its body from it. The IP lookup
    // runs alongside and is not awaited.
    describeDevice();
    detach(getIpData(), this);
    auto guest = loginGuestAsync();
    co_await guest;
}

void UserSignIn::describeDevice()
{
    UserDevice& device = GlobalData::appData().userDevice;
    DeviceInfo& info = m_device;

    const DeviceDescription mac = info.device();
    device.brand = QStringLiteral("Apple");
    device.deviceName = mac.computerName;
    device.model = mac.modelIdentifier;
    device.osName = QStringLiteral("Macos");
    device.osType = QStringLiteral("Macos");
    device.osVersion = mac.osMajorVersion;
    device.flavor = QStringLiteral("Macos");
    // A hardware id always replaces the stored uuid. Without one, an existing non-empty uuid is
    // kept.
    if (!mac.hardwareId.isEmpty())
        device.uuid = mac.hardwareId;
    else if (!device.uuid || device.uuid->isEmpty())
        // No hardware id to be had: a random one, kept in the persisted
        // record, so the guest account stays the same across restarts.
        device.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    try {
        const QLocale locale = info.systemLocale();
        device.language = locale.name();
        // For example, the locale "en_US" stores the language "en_US" and the country code "US".
        device.deviceCountryCode = QLocale::territoryToCode(locale.territory());
    } catch (const std::exception& e) {
        AppLogger::ui(QStringLiteral("locale read failed: ") + AppLogger::describe(e), AppLogLevel::warn);
    }

    const PackageDescription package = info.package();
    bool isNumber = false;
    // A build number that is not a decimal number, e.g. "12a", is stored as absent rather than 0.
    const qint64 build = package.buildNumber.toLongLong(&isNumber, 10);
    device.appVersionCode = isNumber ? std::optional<qint64>(build) : std::nullopt;
    device.appVersionName = package.version;
    device.packageName = package.packageName;
}

QCoro::Task<void> UserSignIn::getIpData()
{
    QPointer<UserSignIn> self(this);
    try {
        auto lookup = IpUtils::getIpInfo();
        const IpModel ip = co_await lookup;
        if (!self)
            co_return;
        UserDevice& device = GlobalData::appData().userDevice;
        device.ipAddress = ip.ip;
        device.region = ip.region;
        device.isp = ip.isp;
        device.country = ip.country;
        device.countryCode = ip.countryCode;
        device.city = ip.city;
        device.lat = ip.lat;
        device.lon = ip.lon;
        // Emitted only after the location fields are stored, so whoever builds the node list can
        // read them.
        emit nodeListRequested();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getIpData failed"), e);
    }
}

// ------------------------------------------------------------ sign-in

Json UserSignIn::signInBody(const QString& loginType, const QString& account, const std::optional<QString>& password,
                            const std::optional<QString>& email)
{
    return AppApi::signInBody(loginType, account, password, email, GlobalData::appData().userDevice);
}

Json UserSignIn::deviceBody(const QString& loginType)
{
    // Guest, sign-out and delete requests all use the device uuid as the account, so they reach
    // the same device account.
    return signInBody(loginType, GlobalData::appData().userDevice.uuid.value_or(QString()));
}

QCoro::Task<void> UserSignIn::loginGuestAsync()
{
    QPointer<UserSignIn> self(this);
    // A stored token means the app is already signed in, so only an account refresh is asked for.
    if (hasToken()) {
        emit accountRefreshRequested();
        co_return;
    }
    if (m_guestLoginRunning) {
        AppLogger::http(QStringLiteral("Guest sign-in already running"), AppLogLevel::debug);
        co_return;
    }
    // A user sign-in or sign-out in flight takes priority; its own failure path starts the guest
    // sign-in if one is needed.
    if (m_sessionChangesRunning > 0) {
        AppLogger::http(QStringLiteral("Guest sign-in left out: a sign-in is on its way"), AppLogLevel::debug);
        co_return;
    }
    m_guestLoginRunning = true;
    try {
        auto request = AppApi::login(deviceBody(QStringLiteral("guest")));
        const UserData user = co_await request;
        if (self) {
            // The flag is cleared only through a live object, and loginSuccess is skipped if the
            // object is gone.
            m_guestLoginRunning = false;
            loginSuccess(user);
        }
    } catch (const std::exception& e) {
        if (self)
            m_guestLoginRunning = false;
        logFailure(QStringLiteral("loginGuest failed"), e);
    }
}

QCoro::Task<bool> UserSignIn::interactiveLogin(Json body, bool clearFields)
{
    QPointer<UserSignIn> self(this);
    UiFeedback& ui = UiFeedback::instance();
    ui.showLoading();
    bool signedIn = false;
    try {
        // Scoped to the try block, so the count drops before the failure check below and the guest
        // sign-in started there is not turned away.
        const SessionChange change(this);
        auto request = AppApi::login(std::move(body));
        const UserData user = co_await request;
        if (self) {
            loginSuccess(user);
            signedIn = true;
        }
    } catch (const std::exception& e) {
        toastFailure(QStringLiteral("sign-in"), e);
    }
    ui.hideLoading();
    if (!signedIn) {
        // A 401 that came while it was on its way dropped the old token.
        if (self && !hasToken())
            detach(loginGuestAsync(), this);
        co_return false;
    }
    // Only the username sign-in passes true here; the other sign-in paths leave the fields as they
    // are.
    if (clearFields)
        emit signInFieldsCleared();
    toHome();
    co_return true;
}

QCoro::Task<bool> UserSignIn::loginUsernameAsync(QString account, QString password, bool signIn)
{
    if (account.isEmpty()) {
        // Empty fields stop before any request, and without the loading indicator.
        UiFeedback::instance().toast(QStringLiteral("Username can not empty"));
        co_return false;
    }
    if (password.isEmpty()) {
        UiFeedback::instance().toast(QStringLiteral("Password can not empty"));
        co_return false;
    }
    auto login = interactiveLogin(
        signInBody(signIn ? QStringLiteral("email") : QStringLiteral("regEmail"), account, password), true);
    co_return co_await login;
}

QCoro::Task<bool> UserSignIn::loginGoogleOrAppleAsync(QString account, QString password, QString email, bool google)
{
    return interactiveLogin(
        signInBody(google ? QStringLiteral("google") : QStringLiteral("mac"), account, password, email));
}

QCoro::Task<bool> UserSignIn::loginQrCodeAsync(QString checkToken)
{
    return interactiveLogin(signInBody(QStringLiteral("qrcode"), checkToken));
}

void UserSignIn::loginSuccess(const UserData& user)
{
    AppData& data = GlobalData::appData();
    data.token = user.token;
    GlobalData::save();
    emit signedIn();
}

QCoro::Task<bool> UserSignIn::logoutAsync()
{
    QPointer<UserSignIn> self(this);
    // onGuest is empty here; the move to home happens after the guest sign-in finishes, whether it
    // succeeded or not.
    auto guest = switchToGuest(QStringLiteral("logout"), QStringLiteral("logout failed"), [] {});
    const bool done = co_await guest;
    if (self)
        toHome();
    co_return done;
}

QCoro::Task<bool> UserSignIn::loginDeleteAsync()
{
    // Deletion replaces the screen with the main one only when the guest sign-in succeeded.
    return switchToGuest(QStringLiteral("delete"), QStringLiteral("loginDelete failed"),
                         [] { UiFeedback::instance().replaceWithMainScreen(); });
}

QCoro::Task<bool> UserSignIn::switchToGuest(QString loginType, QString failure, std::function<void()> onGuest)
{
    QPointer<UserSignIn> self(this);
    UiFeedback::instance().showLoading();
    bool done = false;
    try {
        // Counted as a session change, so a guest sign-in started meanwhile stays out.
        const SessionChange change(this);
        auto request = AppApi::login(deviceBody(loginType));
        const UserData user = co_await request;
        if (self) {
            loginSuccess(user);
            onGuest();
            done = true;
        }
    } catch (const std::exception& e) {
        // Failures here are logged only; the user gets no toast and the call yields false.
        logFailure(failure, e);
    }
    UiFeedback::instance().hideLoading();
    co_return done;
}

void UserSignIn::toHome()
{
    UiFeedback::instance().toPage(QStringLiteral("home"));
}
