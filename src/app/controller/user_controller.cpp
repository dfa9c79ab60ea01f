#include "controller/user_controller.h"

#include "bean/app_events.h"
#include "common/app_logger.h"
#include "common/clock.h"
#include "model/global_data.h"
#include "http/api_error.h"
#include "http/app_api.h"
#include "http/guest_login.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"
#include "common/service_locator.h"
#include "platform/browser.h"
#include "platform/device_info.h"
#include "platform/updater.h"
#include "utils/ip_util/ip_utils.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <unordered_set>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kDayMs = 86'400'000;
constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kMinuteMs = 60'000;

// Started without waiting; each task catches and logs its own failures.
void detach(QCoro::Task<void> task, QObject* owner)
{
    QCoro::connect(std::move(task), owner, [] {});
}

template <class T>
void detach(QCoro::Task<T> task, QObject* owner)
{
    QCoro::connect(std::move(task), owner, [](auto&&) {});
}

QString failureText(const std::exception& e)
{
    if (const auto* api = dynamic_cast<const ApiError*>(&e))
        return api->message();
    return AppLogger::describe(e);
}

void logFailure(const QString& what, const std::exception& e)
{
    AppLogger::error(what, AppLogger::describe(e));
}

} // namespace

// ------------------------------------------------------------ list models

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const MessageItem& m = m_messages[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return m.id.value_or(0);
    case TitleRole: return m.title.value_or(QString());
    case ContentRole: return m.content.value_or(QString());
    case UrlRole: return m.url.value_or(QString());
    case TypeRole: return m.type.value_or(0);
    case CreateTimeRole: return m.createTime.value_or(0);
    case IsReadRole: return m.isRead.value_or(false);
    default: return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{IdRole, "messageId"}, {TitleRole, "title"},           {ContentRole, "content"}, {UrlRole, "url"},
            {TypeRole, "type"},    {CreateTimeRole, "createTime"}, {IsReadRole, "isRead"}};
}

void MessageListModel::setMessages(std::vector<MessageItem> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

int SessionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const UserSessionItem& item = m_items[static_cast<std::size_t>(index.row())];
    const SessionDevice device = item.device.value_or(SessionDevice{});
    switch (role) {
    case DeviceNameRole: return device.deviceName.value_or(QString());
    case ModelRole: return device.model.value_or(QString());
    case OsNameRole: return device.osName.value_or(QString());
    case OsVersionRole: return device.osVersion.value_or(QString());
    case LoginTimeRole: return item.getLoginTime();
    case UuidRole: return device.uuid.value_or(QString());
    case IsThisDeviceRole:
        return device.uuid.has_value() && device.uuid == GlobalData::appData().userDevice.uuid;
    default: return {};
    }
}

QHash<int, QByteArray> SessionListModel::roleNames() const
{
    return {{DeviceNameRole, "deviceName"}, {ModelRole, "model"},         {OsNameRole, "osName"},
            {OsVersionRole, "osVersion"},   {LoginTimeRole, "loginTime"}, {UuidRole, "uuid"},
            {IsThisDeviceRole, "isThisDevice"}};
}

void SessionListModel::setItems(std::vector<UserSessionItem> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

// ------------------------------------------------------------ construction

UserController::UserController(bool start, QObject* parent)
    : QObject(parent)
{
    const AppData& data = GlobalData::appData();
    m_userData = data.userData;
    m_userSession = data.userSession;
    m_sessionModel.setItems(m_userSession.list);
    scheduleRetry = [this](std::chrono::milliseconds delay, std::function<void()> retry) {
        QTimer::singleShot(delay, this, std::move(retry));
    };
    if (start)
        detach(initData(), this);
    initListen();
}

void UserController::registerAsGuestLogin(UserController* controller)
{
    QPointer<UserController> c(controller);
    ServiceLocator::put<GuestLogin>(GuestLogin::forward([c] {
        if (c)
            c->loginGuest();
    }));
}

QString UserController::displayName() const
{
    if (m_userData.displayName && !m_userData.displayName->isEmpty())
        return *m_userData.displayName;
    return m_userData.email.value_or(m_userData.username.value_or(QString()));
}

QCoro::Task<void> UserController::initData()
{
    QPointer<UserController> self(this);
    UserDevice& device = GlobalData::appData().userDevice;
    DeviceInfo& info = DeviceInfo::current();

    const DeviceDescription mac = info.device();
    device.brand = QStringLiteral("Apple");
    device.deviceName = mac.computerName;
    device.model = mac.modelIdentifier;
    device.osName = QStringLiteral("Macos");
    device.osType = QStringLiteral("Macos");
    device.osVersion = mac.osMajorVersion;
    device.flavor = QStringLiteral("Macos");
    if (!mac.hardwareId.isEmpty())
        device.uuid = mac.hardwareId;
    else if (!device.uuid || device.uuid->isEmpty())
        // No hardware id to be had: a random one, kept in the persisted
        // record, so the guest account stays the same across restarts.
        device.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    try {
        const QLocale locale = info.systemLocale();
        device.language = locale.name();
        device.deviceCountryCode = QLocale::territoryToCode(locale.territory());
    } catch (const std::exception& e) {
        AppLogger::ui(QStringLiteral("locale read failed: ") + AppLogger::describe(e), AppLogLevel::warn);
    }

    const PackageDescription package = info.package();
    bool isNumber = false;
    const qint64 build = package.buildNumber.toLongLong(&isNumber, 10);
    device.appVersionCode = isNumber ? std::optional<qint64>(build) : std::nullopt;
    device.appVersionName = package.version;
    device.packageName = package.packageName;

    detach(getIpData(), this);
    auto guest = loginGuestAsync();
    co_await guest;
    Q_UNUSED(self);
}

void UserController::initListen()
{
    GlobalData::eventBus().on<UserUpdate>(this, [this](const UserUpdate&) { getData(); });
}

void UserController::getData()
{
    getUserInfo();
    getMessage();
}

bool UserController::isLogin() const
{
    return m_userData.role && *m_userData.role != QLatin1String("guest") &&
           *m_userData.role != QLatin1String("anonymous");
}

bool UserController::_isLoggedIn() const
{
    const auto& token = GlobalData::appData().token;
    return token && !token->isEmpty();
}

QCoro::Task<void> UserController::getIpData()
{
    QPointer<UserController> self(this);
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
        emit nodeListRequested();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getIpData failed"), e);
    }
}

// ------------------------------------------------------------ sign-in

Json UserController::_signInBody(const QString& loginType, const QString& account,
                                 const std::optional<QString>& password, const std::optional<QString>& email)
{
    return AppApi::signInBody(loginType, account, password, email, GlobalData::appData().userDevice);
}

void UserController::loginGuest() { detach(loginGuestAsync(), this); }

QCoro::Task<void> UserController::loginGuestAsync()
{
    QPointer<UserController> self(this);
    if (_isLoggedIn()) {
        getData();
        co_return;
    }
    if (m_guestLoginRunning) {
        AppLogger::http(QStringLiteral("Guest sign-in already running"), AppLogLevel::debug);
        co_return;
    }
    m_guestLoginRunning = true;
    try {
        const QString uuid = GlobalData::appData().userDevice.uuid.value_or(QString());
        auto request = AppApi::login(_signInBody(QStringLiteral("guest"), uuid));
        const UserData user = co_await request;
        if (self) {
            m_guestLoginRunning = false;
            loginSuccess(user);
        }
    } catch (const std::exception& e) {
        if (self)
            m_guestLoginRunning = false;
        logFailure(QStringLiteral("loginGuest failed"), e);
    }
}

QCoro::Task<std::optional<UserData>> UserController::_interactiveLogin(Json body)
{
    QPointer<UserController> self(this);
    UiFeedback& ui = UiFeedback::instance();
    ui.showLoading();
    std::optional<UserData> out;
    try {
        auto request = AppApi::login(std::move(body));
        UserData user = co_await request;
        if (self) {
            loginSuccess(user);
            out = std::move(user);
        }
    } catch (const std::exception& e) {
        const QString text = failureText(e);
        AppLogger::ui(QStringLiteral("sign-in failed: ") + AppLogger::describe(e), AppLogLevel::warn);
        if (!text.isEmpty())
            ui.toast(text);
    }
    ui.hideLoading();
    co_return out;
}

void UserController::loginUsername(const QString& account, const QString& password, bool signIn)
{
    detach(loginUsernameAsync(account, password, signIn), this);
}

QCoro::Task<bool> UserController::loginUsernameAsync(QString account, QString password, bool signIn)
{
    QPointer<UserController> self(this);
    if (account.isEmpty()) {
        UiFeedback::instance().toast(QStringLiteral("Username can not empty"));
        co_return false;
    }
    if (password.isEmpty()) {
        UiFeedback::instance().toast(QStringLiteral("Password can not empty"));
        co_return false;
    }
    auto login = _interactiveLogin(
        _signInBody(signIn ? QStringLiteral("email") : QStringLiteral("regEmail"), account, password));
    const auto user = co_await login;
    if (!self || !user)
        co_return false;
    emit signInFieldsCleared();
    _toHome();
    co_return true;
}

void UserController::loginGoogleOrApple(const QString& account, const QString& password, const QString& email,
                                        bool google)
{
    detach(loginGoogleOrAppleAsync(account, password, email, google), this);
}

QCoro::Task<bool> UserController::loginGoogleOrAppleAsync(QString account, QString password, QString email,
                                                          bool google)
{
    QPointer<UserController> self(this);
    auto login = _interactiveLogin(
        _signInBody(google ? QStringLiteral("google") : QStringLiteral("mac"), account, password, email));
    const auto user = co_await login;
    if (!self || !user)
        co_return false;
    _toHome();
    co_return true;
}

void UserController::loginQrCode(const QString& checkToken) { detach(loginQrCodeAsync(checkToken), this); }

QCoro::Task<bool> UserController::loginQrCodeAsync(QString checkToken)
{
    QPointer<UserController> self(this);
    auto login = _interactiveLogin(_signInBody(QStringLiteral("qrcode"), checkToken));
    const auto user = co_await login;
    if (!self || !user)
        co_return false;
    _toHome();
    co_return true;
}

void UserController::loginSuccess(const UserData& user)
{
    AppData& data = GlobalData::appData();
    data.token = user.token;
    GlobalData::save();
    getUserInfo();
    getMessage();
    getFreeTime();
    GlobalData::eventBus().fire(QStringLiteral("event"));
    emit signedIn();
}

void UserController::logout() { detach(logoutAsync(), this); }

QCoro::Task<void> UserController::logoutAsync()
{
    QPointer<UserController> self(this);
    UiFeedback::instance().showLoading();
    try {
        const QString uuid = GlobalData::appData().userDevice.uuid.value_or(QString());
        auto request = AppApi::login(_signInBody(QStringLiteral("logout"), uuid));
        const UserData user = co_await request;
        if (self)
            loginSuccess(user);
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("logout failed"), e);
    }
    UiFeedback::instance().hideLoading();
    if (self)
        _toHome();
}

void UserController::loginDelete() { detach(loginDeleteAsync(), this); }

QCoro::Task<void> UserController::loginDeleteAsync()
{
    QPointer<UserController> self(this);
    UiFeedback::instance().showLoading();
    try {
        const QString uuid = GlobalData::appData().userDevice.uuid.value_or(QString());
        auto request = AppApi::login(_signInBody(QStringLiteral("delete"), uuid));
        const UserData user = co_await request;
        if (self) {
            loginSuccess(user);
            UiFeedback::instance().replaceWithMainScreen();
        }
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("loginDelete failed"), e);
    }
    UiFeedback::instance().hideLoading();
}

void UserController::_toHome() { UiFeedback::instance().toPage(QStringLiteral("home")); }

// ------------------------------------------------------------ refreshes

void UserController::_setUserData(const UserData& user)
{
    m_userData = user;
    emit userDataChanged();
}

void UserController::_setUserSession(const UserSession& session)
{
    m_userSession = session;
    GlobalData::appData().userSession = session;
    GlobalData::save();
    m_sessionModel.setItems(session.list);
    emit userSessionChanged();
}

void UserController::getUserInfo() { detach(getUserInfoAsync(), this); }

QCoro::Task<void> UserController::getUserInfoAsync()
{
    QPointer<UserController> self(this);
    if (!_isLoggedIn())
        co_return;
    try {
        auto request = AppApi::getUserInfo();
        const UserData user = co_await request;
        if (!self)
            co_return;
        _setUserData(user);
        GlobalData::appData().userData = user;
        GlobalData::save();
        getUserSession();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getUserInfo failed"), e);
    }
}

void UserController::getUserSession() { detach(getUserSessionAsync(), this); }

QCoro::Task<void> UserController::getUserSessionAsync()
{
    QPointer<UserController> self(this);
    const auto now = Clock::now();
    if (m_sessionLoading || (m_lastSessionFetch && now - *m_lastSessionFetch < kSessionThrottle))
        co_return;
    m_lastSessionFetch = now;
    m_sessionLoading = true;
    try {
        auto request = AppApi::getUserSession();
        const UserSession session = co_await request;
        if (!self)
            co_return;
        _setUserSession(session);
        m_sessionRetryDelay = kSessionRetryMin;
    } catch (const ApiError& e) {
        if (!self)
            co_return;
        if (e.status() == 429)
            _scheduleSessionRetry();
        else
            logFailure(QStringLiteral("getUserSession failed"), e);
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getUserSession failed"), e);
    }
    if (self)
        m_sessionLoading = false;
}

void UserController::_scheduleSessionRetry()
{
    const auto delay = m_sessionRetryDelay;
    m_sessionRetryDelay = std::clamp(delay * 2, std::chrono::milliseconds(kSessionRetryMin),
                                     std::chrono::milliseconds(kSessionRetryMax));
    QPointer<UserController> self(this);
    scheduleRetry(delay, [self] {
        if (!self)
            return;
        self->m_sessionLoading = false;
        self->getUserSession();
    });
}

void UserController::kickOut(int sessionRow)
{
    if (sessionRow < 0 || sessionRow >= static_cast<int>(m_userSession.list.size()))
        return;
    detach(kickOutAsync(m_userSession.list[static_cast<std::size_t>(sessionRow)]), this);
}

QCoro::Task<void> UserController::kickOutAsync(UserSessionItem item)
{
    QPointer<UserController> self(this);
    try {
        auto request = AppApi::kickOut(item.device ? item.device->eid : std::nullopt);
        co_await request;
        if (self)
            getUserSession();
    } catch (const ApiError& e) {
        if (!e.message().isEmpty())
            UiFeedback::instance().toast(e.message());
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("kickOut failed"), e);
    }
}

void UserController::getMessage() { detach(getMessageAsync(), this); }

QCoro::Task<void> UserController::getMessageAsync()
{
    QPointer<UserController> self(this);
    if (!_isLoggedIn())
        co_return;
    try {
        auto request = AppApi::getMessage();
        const MessageData answer = co_await request;
        if (!self || !answer.list)
            co_return;
        const auto& readIds = GlobalData::appData().readMsgIds;
        const std::unordered_set<qint64> read(readIds.begin(), readIds.end());
        std::vector<MessageItem> list = *answer.list;
        bool unread = false;
        for (MessageItem& m : list) {
            m.isRead = m.id && read.count(*m.id) > 0;
            unread = unread || !*m.isRead;
        }
        m_hasNewMsg = unread;
        m_messageList = list;
        m_messageModel.setMessages(std::move(list));
        emit messagesChanged();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getMessage failed"), e);
    }
}

void UserController::read(qint64 messageId)
{
    if (messageId == 0)
        return;
    auto& ids = GlobalData::appData().readMsgIds;
    ids.push_back(messageId);
    std::vector<qint64> unique;
    std::unordered_set<qint64> seen;
    for (qint64 id : ids)
        if (seen.insert(id).second)
            unique.push_back(id);
    ids = std::move(unique);
    GlobalData::save();
    getMessage();
    emit messagesChanged();
}

void UserController::getFreeTime() { detach(getFreeTimeAsync(), this); }

QCoro::Task<void> UserController::getFreeTimeAsync()
{
    QPointer<UserController> self(this);
    if (!_isLoggedIn())
        co_return;
    try {
        auto request = AppApi::getFreeTime();
        const FreeTime grant = co_await request;
        if (!self || grant.quantity != 1)
            co_return;
        getUserInfo();
        const qint64 time = grant.time;
        QTimer::singleShot(kRewardDelay, this, [this, time] { showReward(time); });
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getFreeTime failed"), e);
    }
}

void UserController::showReward(qint64 grantedMs) { UiFeedback::instance().showRewardDialog(grantedMs); }

QString UserController::getFreeTime1(qint64 t)
{
    if (t <= 0)
        return QStringLiteral("0");
    if (const qint64 d = t / kDayMs; d >= 1)
        return QString::number(d); // whole days, agreeing with the unit
    if (const qint64 h = (t % kDayMs) / kHourMs; h >= 1)
        return QString::number(h);
    if (const qint64 m = (t % kHourMs) / kMinuteMs; m >= 1)
        return QString::number(m);
    return {};
}

QString UserController::getFreeTime2(qint64 t)
{
    if (t <= 0)
        return S::text("minutes");
    if (const qint64 d = t / kDayMs; d >= 1)
        return S::text(d == 1 ? "day" : "days");
    if (const qint64 h = (t % kDayMs) / kHourMs; h >= 1)
        return S::text(h == 1 ? "hour" : "hours");
    if (const qint64 m = (t % kHourMs) / kMinuteMs; m >= 1)
        return S::text(m == 1 ? "minute" : "minutes");
    return {};
}

// ------------------------------------------------------------ web pages

void UserController::toRecharge() { detach(toRechargeAsync(), this); }
QCoro::Task<void> UserController::toRechargeAsync() { return _openWebPage(true); }
void UserController::toSupport() { detach(toSupportAsync(), this); }
QCoro::Task<void> UserController::toSupportAsync() { return _openWebPage(false); }

QCoro::Task<void> UserController::_openWebPage(bool recharge)
{
    UiFeedback& ui = UiFeedback::instance();
    ui.showLoading();
    try {
        auto request = AppApi::getWebToken();
        const WebTokenData pages = co_await request;
        const QString address = recharge ? pages.recharge.value_or(QString()) + QStringLiteral("&mylang=") +
                                               GlobalData::appData().currentLocale
                                         : pages.help.value_or(QString());
        Browser::current().openWebAddress(address);
    } catch (const std::exception& e) {
        const QString text = failureText(e);
        AppLogger::ui(QStringLiteral("getWebToken failed: ") + AppLogger::describe(e), AppLogLevel::warn);
        if (!text.isEmpty())
            ui.toast(text);
    }
    ui.hideLoading();
}

// ------------------------------------------------------------ updates

Json UserController::updateCheckBody()
{
    const UserDevice& device = GlobalData::appData().userDevice;
    const QString locale = CurrentLocale::get();
    const QStringList parts = locale.split(QRegularExpression(QStringLiteral("[_-]")), Qt::SkipEmptyParts);
    QString language = parts.value(0);
    QString region;
    // A region is the two-letter or three-digit part after the language
    // ("pt_BR"); a script part ("zh_Hant") is not one.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        static const QRegularExpression kRegion(QStringLiteral("^([A-Za-z]{2}|[0-9]{3})$"));
        if (kRegion.match(parts[i]).hasMatch()) {
            region = parts[i];
            break;
        }
    }
    Json body = Json::object();
    body["appVersion"] = jsonf::orNull(device.appVersionName);
    body["appBuild"] = jsonf::orNull(device.appVersionCode);
    body["flavor"] = jsonf::orNull(device.flavor);
    body["osType"] = jsonf::orNull(device.osType);
    body["languageCode"] = jsonf::text(language.isEmpty() ? QStringLiteral("en") : language);
    body["countryCode"] = jsonf::text(region.isEmpty() ? QStringLiteral("us") : region);
    return body;
}

void UserController::checkUpdate(bool manual) { detach(checkUpdateAsync(manual), this); }

QCoro::Task<void> UserController::checkUpdateAsync(bool manual)
{
    QPointer<UserController> self(this);
    try {
        auto request = AppApi::updateVersion(updateCheckBody());
        const UpdateModel answer = co_await request;
        if (!self)
            co_return;
        if (answer.hasNewVersion.value_or(false)) {
            UpdateDialogRequest dialog;
            dialog.title = S::text("newVersionAvailable") + QStringLiteral(" v") +
                           answer.newAppVersion.value_or(QString());
            dialog.content = answer.updateContent.value_or(QString());
            dialog.headerImage = QStringLiteral("assets/images/update_bg_app_top.png");
            dialog.updateText = S::text("update");
            dialog.ignoreText = S::text("ignoreThisVersion");
            dialog.force = answer.isForce.value_or(false);
            m_updateDialog = dialog;
            m_updateIsForce = answer.isForce;
            m_updateFeed = answer.appUrl.value_or(QString());
            UiFeedback::instance().showUpdateDialog(dialog);
        } else if (manual) {
            UiFeedback::instance().toast(S::text("itIsAlreadyTheLatestVersion"));
        }
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("checkUpdate failed"), e);
    }
}

void UserController::updateNow() { detach(updateNowAsync(), this); }

QCoro::Task<void> UserController::updateNowAsync()
{
    QPointer<UserController> self(this);
    if (!m_updateDialog)
        co_return;
    // Only an update the service marked as optional closes its dialog; a
    // forced one (or one that says nothing) stays up while the updater runs.
    if (m_updateIsForce == false)
        UiFeedback::instance().dismissUpdateDialog();
    try {
        Updater& updater = Updater::current();
        auto feed = updater.setFeedUrl(m_updateFeed);
        co_await feed;
        auto settle = QCoro::sleepFor(kUpdaterSettle);
        co_await settle;
        if (self)
            Updater::current().checkForUpdates();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("software update failed"), e);
    }
}
