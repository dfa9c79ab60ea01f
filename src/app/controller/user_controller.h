// Everything about the account: sign-in of every kind, sign-out and
// deletion, the profile, the signed-in devices, messages, the daily free
// VIP time, the purchase and support pages, this computer's description and
// network position, and update checks. Created once at start-up.
//
// The one object the screens and the rest of the app see; the work is done
// by its parts (user_sign_in, user_sessions, user_messages, user_pages),
// and the profile record is kept here.
#pragma once

#include "controller/user_list_models.h"
#include "controller/user_messages.h"
#include "controller/user_pages.h"
#include "controller/user_sessions.h"
#include "controller/user_sign_in.h"
#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_session.h"
#include "services/ui_feedback.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

class Browser;
class DeviceInfo;
class Updater;

// The platform facilities the account side uses.
struct UserPlatform
{
    DeviceInfo& device;
    Browser& browser;
    Updater& updater;

    // The back-ends installed for this run (or a test's doubles).
    static UserPlatform installed();
};

class UserController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isLogin READ isLogin NOTIFY isLoginChanged)
    Q_PROPERTY(qint64 userId READ userId NOTIFY userIdChanged)
    Q_PROPERTY(QString role READ role NOTIFY roleChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(qint64 level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString expireTime READ expireTime NOTIFY expireTimeChanged)
    Q_PROPERTY(qint64 userNumber READ userNumber NOTIFY userNumberChanged)
    Q_PROPERTY(qint64 maxClient READ maxClient NOTIFY maxClientChanged)
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY sessionCountChanged)
    Q_PROPERTY(bool sessionLoading READ sessionLoading NOTIFY sessionLoadingChanged)
    Q_PROPERTY(bool hasNewMsg READ hasNewMsg NOTIFY hasNewMsgChanged)
    Q_PROPERTY(bool updateDialogPending READ updateDialogPending NOTIFY updateDialogPendingChanged)
    Q_PROPERTY(QAbstractListModel* messages READ messageModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* sessions READ sessionModel CONSTANT)

public:
    // `start` false: no device description, address lookup or guest sign-in
    // at construction (tests drive initData themselves).
    UserController(bool start, UserPlatform platform, QObject* parent = nullptr);
    // The QML singleton is the instance registered at start-up; QML must not
    // take it over.
    static UserController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
    // Registers `controller` as the guest sign-in that the HTTP client
    // starts after a 401.
    static void registerAsGuestLogin(UserController* controller);

    // Observable state.
    const UserData& userData() const { return m_userData; }
    const UserSession& userSession() const { return m_sessions.session(); }
    const std::vector<MessageItem>& messageList() const { return m_messages.list(); }
    std::chrono::milliseconds sessionRetryDelay() const { return m_sessions.retryDelay(); }
    const std::optional<UpdateDialogRequest>& updateDialog() const { return m_pages.updateDialog(); }
    QAbstractListModel* messageModel() { return m_messages.model(); }
    QAbstractListModel* sessionModel() { return m_sessions.model(); }
    bool isLogin() const;
    qint64 userId() const { return m_userData.id.value_or(0); }
    QString role() const { return m_userData.role.value_or(QString()); }
    QString displayName() const;
    QString email() const { return m_userData.email.value_or(QString()); }
    qint64 level() const { return m_userData.level; }
    QString expireTime() const { return m_userData.getExpireTime(); }
    qint64 userNumber() const { return m_userData.userNumber.value_or(0); }
    qint64 maxClient() const { return m_sessions.session().maxClient.value_or(0); }
    // Every signed-in device, this one included.
    int sessionCount() const { return static_cast<int>(m_sessions.session().list.size()); }
    bool sessionLoading() const { return m_sessions.loading(); }
    bool hasNewMsg() const { return m_messages.hasNew(); }
    // A newer version was offered: updateNow installs it.
    bool updateDialogPending() const { return m_pages.updateDialog().has_value(); }

    // Operations. The void ones start their work and return at once; the
    // ...Task ones are for screens that wait on the result.
    QCoro::Task<void> initData();
    Q_INVOKABLE void getData();

    Q_INVOKABLE void loginGuest();
    QCoro::Task<void> loginGuestAsync();
    // The texts of the sign-in (`signIn`) or registration screen; after a
    // successful sign-in the screen is told to clear its fields. The
    // asynchronous forms return whether the sign-in succeeded.
    Q_INVOKABLE void loginUsername(const QString& account, const QString& password, bool signIn);
    QCoro::Task<bool> loginUsernameAsync(QString account, QString password, bool signIn);
    Q_INVOKABLE QCoro::QmlTask loginUsernameTask(const QString& account, const QString& password, bool signIn);
    Q_INVOKABLE void loginGoogleOrApple(const QString& account, const QString& password, const QString& email,
                                        bool google);
    QCoro::Task<bool> loginGoogleOrAppleAsync(QString account, QString password, QString email, bool google);
    Q_INVOKABLE QCoro::QmlTask loginGoogleOrAppleTask(const QString& account, const QString& password,
                                                      const QString& email, bool google);
    void loginQrCode(const QString& checkToken);
    QCoro::Task<bool> loginQrCodeAsync(QString checkToken);
    // Sign-out and deletion; the asynchronous forms return whether the
    // service did it (a guest account is left either way on success).
    Q_INVOKABLE void logout();
    QCoro::Task<bool> logoutAsync();
    Q_INVOKABLE QCoro::QmlTask logoutTask();
    Q_INVOKABLE void loginDelete();
    QCoro::Task<bool> loginDeleteAsync();
    Q_INVOKABLE QCoro::QmlTask loginDeleteTask();

    Q_INVOKABLE void getUserInfo();
    QCoro::Task<void> getUserInfoAsync();
    Q_INVOKABLE void getUserSession();
    QCoro::Task<void> getUserSessionAsync();
    Q_INVOKABLE void getMessage();
    QCoro::Task<void> getMessageAsync();
    Q_INVOKABLE void getFreeTime();
    QCoro::Task<void> getFreeTimeAsync();

    // Signs a device out; the asynchronous forms return whether the service
    // did it (a row outside the list signs nothing out).
    QCoro::Task<bool> kickOutAsync(UserSessionItem item);
    Q_INVOKABLE void kickOut(int sessionRow);
    Q_INVOKABLE QCoro::QmlTask kickOutTask(int sessionRow);
    Q_INVOKABLE void read(qint64 messageId);

    // The reward dialog's texts for granted free time: the number and its unit.
    Q_INVOKABLE static QString getFreeTime1(qint64 ms);
    Q_INVOKABLE static QString getFreeTime2(qint64 ms);

    Q_INVOKABLE void toRecharge();
    QCoro::Task<void> toRechargeAsync();
    Q_INVOKABLE void toSupport();
    QCoro::Task<void> toSupportAsync();

    Q_INVOKABLE void checkUpdate(bool manual);
    QCoro::Task<void> checkUpdateAsync(bool manual);
    // The update dialog's Update button.
    Q_INVOKABLE void updateNow();
    QCoro::Task<void> updateNowAsync();

    // How the device-list retry after a 429 is scheduled; tests replace it
    // to run the back-off without waiting.
    void setSessionRetryScheduler(UserSessions::RetryScheduler scheduler);

signals:
    void isLoginChanged();
    void userIdChanged();
    void roleChanged();
    void displayNameChanged();
    void emailChanged();
    void levelChanged();
    void expireTimeChanged();
    void userNumberChanged();
    void maxClientChanged();
    void sessionCountChanged();
    void sessionLoadingChanged();
    void hasNewMsgChanged();
    void updateDialogPendingChanged();

    // The records behind the properties were replaced (also when nothing in
    // them changed).
    void userDataChanged();
    void userSessionChanged();
    void messagesChanged();
    // The address lookup finished: the node list should be fetched again.
    void nodeListRequested();
    // A sign-in finished (the persisted token changed).
    void signedIn();
    // E-mail sign-in or registration succeeded: the screen clears its fields.
    void signInFieldsCleared();

private:
    void initListen();
    void afterSignIn();
    void setUserData(const UserData& user);
    void announceChanges();

    UserData m_userData;
    UserSignIn m_signIn;
    UserSessions m_sessions;
    UserMessages m_messages;
    UserPages m_pages;
    // The property values last announced, by property index.
    QHash<int, QVariant> m_announced;
};
