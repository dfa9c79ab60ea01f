/*
 * Implements the account facade. The constructor wires the parts' signals into announceChanges and
 * its own signals, takes a snapshot of each notifying property, can start sign-in initialisation,
 * and subscribes to UserUpdate events. Most operations only forward to UserSignIn, UserSessions,
 * UserMessages or UserPages: the void forms detach the coroutine with this object, the Task forms
 * return it, and the QmlTask forms wrap it for QML to await. The profile is kept here:
 * getUserInfoAsync replaces it, saves it to GlobalData and then refreshes the device list.
 */
#include "controller/user_controller.h"

#include "bean/app_events.h"
#include "common/service_locator.h"
#include "controller/user_support.h"
#include "http/app_api.h"
#include "http/guest_login.h"
#include "l10n/current_locale.h"
#include "model/global_data.h"
#include "platform/browser.h"
#include "platform/device_info.h"
#include "platform/updater.h"

#include <QJSEngine>
#include <QMetaProperty>
#include <QPointer>

using namespace user_support;

// ------------------------------------------------------------ construction

UserPlatform UserPlatform::installed()
{
    // Collects the installed back-ends into one struct of references.
    return {DeviceInfo::current(), Browser::current(), Updater::current()};
}

UserController::UserController(bool start, UserPlatform platform, QObject* parent)
    : QObject(parent)
    , m_userData(GlobalData::appData().userData)
    , m_signIn(platform.device)
    , m_pages(platform.browser, platform.updater)
{
    // After a sign-in, afterSignIn fetches the profile, messages and free time again.
    connect(&m_signIn, &UserSignIn::signedIn, this, &UserController::afterSignIn);
    connect(&m_signIn, &UserSignIn::accountRefreshRequested, this, &UserController::getData);
    connect(&m_signIn, &UserSignIn::signInFieldsCleared, this, &UserController::signInFieldsCleared);
    connect(&m_signIn, &UserSignIn::nodeListRequested, this, &UserController::nodeListRequested);
    connect(&m_sessions, &UserSessions::sessionChanged, this, [this] {
        // Properties are announced before the record signal, so bindings are current when
        // userSessionChanged handlers run.
        announceChanges();
        emit userSessionChanged();
    });
    connect(&m_sessions, &UserSessions::loadingChanged, this, &UserController::announceChanges);
    connect(&m_messages, &UserMessages::messagesChanged, this, [this] {
        announceChanges();
        emit messagesChanged();
    });
    // Granted time moves the expiry: the profile is fetched again.
    connect(&m_messages, &UserMessages::freeTimeGranted, this, &UserController::getUserInfo);
    connect(&m_pages, &UserPages::updateDialogChanged, this, &UserController::announceChanges);
    // The expiry is a date (or "Expired") in the interface language.
    connect(&CurrentLocale::notifier(), &LanguageNotifier::changed, this, &UserController::announceChanges);

    // What the screens see at first is the persisted record: nothing to
    // announce for it.
    const QMetaObject& meta = staticMetaObject;
    // propertyOffset skips QObject's own properties, and only those with a notify signal are
    // stored: the thirteen NOTIFY properties, not the CONSTANT models.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        if (meta.property(i).hasNotifySignal())
            m_announced.insert(i, meta.property(i).read(this));

    // With start false, no initialisation runs, but the UserUpdate subscription is still made.
    if (start)
        detach(initData(), this);
    initListen();
}

UserController* UserController::create(QQmlEngine*, QJSEngine*)
{
    // Hands QML the registered instance instead of a new one; with C++ ownership the QML engine
    // never deletes it. Before registration it logs and returns null.
    auto* controller = ServiceLocator::find<UserController>();
    if (!controller) {
        AppLogger::error(QStringLiteral("QML asked for the user controller before it was registered"));
        return nullptr;
    }
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

void UserController::registerAsGuestLogin(UserController* controller)
{
    // The forwarder holds a guarded pointer, so a 401 that comes after the controller is gone
    // starts nothing.
    QPointer<UserController> c(controller);
    ServiceLocator::put<GuestLogin>(GuestLogin::forward([c] {
        if (c)
            c->loginGuest();
    }));
}

QCoro::Task<void> UserController::initData()
{
    return m_signIn.initData();
}

void UserController::initListen()
{
    // Any UserUpdate event on the bus fetches the profile and messages again.
    GlobalData::eventBus().on<UserUpdate>(this, [this](const UserUpdate&) { getData(); });
}

void UserController::getData()
{
    getUserInfo();
    getMessage();
}

// ------------------------------------------------------------ the profile

bool UserController::isLogin() const
{
    // Signed in means a role is present and is neither "guest" nor "anonymous"; with no role, the
    // user counts as signed out.
    return m_userData.role && *m_userData.role != QLatin1String("guest") &&
           *m_userData.role != QLatin1String("anonymous");
}

QString UserController::displayName() const
{
    // Fallback order: a non-empty display name, else the email, else the username, else empty. An
    // email that is present but empty is returned as it is and does not fall through to the
    // username.
    if (m_userData.displayName && !m_userData.displayName->isEmpty())
        return *m_userData.displayName;
    return m_userData.email.value_or(m_userData.username.value_or(QString()));
}

// Screens bind to each property on its own, and a refresh usually brings
// the same account back: a property's signal goes out only when its value
// moved, so bindings re-evaluate only for what changed. Every property is
// read again after any part reports a change, which also covers the values
// derived from several fields (the expiry text, the display name).
void UserController::announceChanges()
{
    const QMetaObject& meta = staticMetaObject;
    for (auto it = m_announced.begin(); it != m_announced.end(); ++it) {
        const QMetaProperty property = meta.property(it.key());
        QVariant value = property.read(this);
        // Only moved values are announced, e.g. a refresh that changes just the level emits
        // levelChanged alone.
        if (value == it.value())
            continue;
        it.value() = std::move(value);
        // The notify signal is called in place, as an ordinary emit would be, before the loop goes
        // on.
        property.notifySignal().invoke(this, Qt::DirectConnection);
    }
}

void UserController::setUserData(const UserData& user)
{
    m_userData = user;
    announceChanges();
    // userDataChanged goes out every time, even when no property moved.
    emit userDataChanged();
}

void UserController::getUserInfo()
{
    detach(getUserInfoAsync(), this);
}

QCoro::Task<void> UserController::getUserInfoAsync()
{
    QPointer<UserController> self(this);
    // Without a token there is no account to ask for, so nothing is fetched or logged.
    if (!hasToken())
        co_return;
    try {
        auto request = AppApi::getUserInfo();
        const UserData user = co_await request;
        // If the controller was destroyed during the request, the answer is dropped and nothing is
        // saved.
        if (!self)
            co_return;
        // Screens are updated first, then the persisted copy is replaced and saved, and last the
        // device list is fetched for this account.
        setUserData(user);
        GlobalData::appData().userData = user;
        GlobalData::save();
        getUserSession();
    } catch (const std::exception& e) {
        // A failed request keeps the previous profile; the failure is only logged.
        logFailure(QStringLiteral("getUserInfo failed"), e);
    }
}

// ------------------------------------------------------------ sign-in

// The account behind the token changed: everything shown about it is
// fetched again.
void UserController::afterSignIn()
{
    // Three fetches start without waiting, so signedIn goes out before any of them finishes.
    getUserInfo();
    getMessage();
    getFreeTime();
    emit signedIn();
}

void UserController::loginGuest()
{
    detach(loginGuestAsync(), this);
}
QCoro::Task<void> UserController::loginGuestAsync()
{
    return m_signIn.loginGuestAsync();
}

void UserController::loginUsername(const QString& account, const QString& password, bool signIn)
{
    // The void form detaches the coroutine and drops its boolean; loginUsernameTask hands the same
    // coroutine to QML, which can wait for it.
    detach(loginUsernameAsync(account, password, signIn), this);
}

QCoro::Task<bool> UserController::loginUsernameAsync(QString account, QString password, bool signIn)
{
    return m_signIn.loginUsernameAsync(std::move(account), std::move(password), signIn);
}

QCoro::QmlTask UserController::loginUsernameTask(const QString& account, const QString& password, bool signIn)
{
    return loginUsernameAsync(account, password, signIn);
}

void UserController::loginGoogleOrApple(const QString& account, const QString& password, const QString& email,
                                        bool google)
{
    detach(loginGoogleOrAppleAsync(account, password, email, google), this);
}

QCoro::Task<bool> UserController::loginGoogleOrAppleAsync(QString account, QString password, QString email, bool google)
{
    return m_signIn.loginGoogleOrAppleAsync(std::move(account), std::move(password), std::move(email), google);
}

QCoro::QmlTask UserController::loginGoogleOrAppleTask(const QString& account, const QString& password,
                                                      const QString& email, bool google)
{
    return loginGoogleOrAppleAsync(account, password, email, google);
}

void UserController::loginQrCode(const QString& checkToken)
{
    detach(loginQrCodeAsync(checkToken), this);
}

QCoro::Task<bool> UserController::loginQrCodeAsync(QString checkToken)
{
    return m_signIn.loginQrCodeAsync(std::move(checkToken));
}

void UserController::logout()
{
    detach(logoutAsync(), this);
}
QCoro::Task<bool> UserController::logoutAsync()
{
    return m_signIn.logoutAsync();
}
QCoro::QmlTask UserController::logoutTask()
{
    return logoutAsync();
}

void UserController::loginDelete()
{
    detach(loginDeleteAsync(), this);
}
QCoro::Task<bool> UserController::loginDeleteAsync()
{
    return m_signIn.loginDeleteAsync();
}
QCoro::QmlTask UserController::loginDeleteTask()
{
    return loginDeleteAsync();
}

// ------------------------------------------------------------ devices

void UserController::getUserSession()
{
    m_sessions.refresh();
}
QCoro::Task<void> UserController::getUserSessionAsync()
{
    return m_sessions.refreshAsync();
}

void UserController::setSessionRetryScheduler(UserSessions::RetryScheduler scheduler)
{
    m_sessions.setRetryScheduler(std::move(scheduler));
}

QCoro::Task<bool> UserController::kickOutAsync(UserSessionItem item)
{
    return m_sessions.kickOutAsync(std::move(item));
}

void UserController::kickOut(int sessionRow)
{
    // UserSessions resolves the row against its current list; kickOutTask runs the same work for a
    // screen that waits.
    detach(m_sessions.kickOutRow(sessionRow), this);
}
QCoro::QmlTask UserController::kickOutTask(int sessionRow)
{
    return m_sessions.kickOutRow(sessionRow);
}

// ------------------------------------------------------------ messages and free time

void UserController::getMessage()
{
    m_messages.fetch();
}
QCoro::Task<void> UserController::getMessageAsync()
{
    return m_messages.fetchAsync();
}
void UserController::read(qint64 messageId)
{
    m_messages.read(messageId);
}
void UserController::getFreeTime()
{
    m_messages.getFreeTime();
}
QCoro::Task<void> UserController::getFreeTimeAsync()
{
    return m_messages.getFreeTimeAsync();
}
QString UserController::getFreeTime1(qint64 ms)
{
    // Both helpers delegate to UserMessages and take the same millisecond amount: getFreeTime1
    // gives the number and getFreeTime2 its unit.
    return UserMessages::grantedAmount(ms);
}
QString UserController::getFreeTime2(qint64 ms)
{
    return UserMessages::grantedUnit(ms);
}

// ------------------------------------------------------------ web pages and updates

void UserController::toRecharge()
{
    detach(toRechargeAsync(), this);
}
QCoro::Task<void> UserController::toRechargeAsync()
{
    // The two page methods differ only in this flag: true here, false in toSupportAsync.
    return m_pages.openWebPage(true);
}
void UserController::toSupport()
{
    detach(toSupportAsync(), this);
}
QCoro::Task<void> UserController::toSupportAsync()
{
    return m_pages.openWebPage(false);
}

void UserController::checkUpdate(bool manual)
{
    detach(checkUpdateAsync(manual), this);
}
QCoro::Task<void> UserController::checkUpdateAsync(bool manual)
{
    return m_pages.checkUpdateAsync(manual);
}
void UserController::updateNow()
{
    detach(updateNowAsync(), this);
}
QCoro::Task<void> UserController::updateNowAsync()
{
    return m_pages.updateNowAsync();
}
