// Everything about the account: sign-in of every kind, sign-out and
// deletion, the profile, the signed-in devices, messages, the daily free VIP
// time, the purchase and support pages, this computer's description and
// network position, and update checks. Created once at start-up.
#pragma once

#include "services/ui_feedback.h"
#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_session.h"

#include <QAbstractListModel>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, ContentRole, UrlRole, TypeRole, CreateTimeRole, IsReadRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setMessages(std::vector<MessageItem> messages);

private:
    std::vector<MessageItem> m_messages;
};

class SessionListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { DeviceNameRole = Qt::UserRole + 1, ModelRole, OsNameRole, OsVersionRole, LoginTimeRole, UuidRole,
                IsThisDeviceRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setItems(std::vector<UserSessionItem> items);

private:
    std::vector<UserSessionItem> m_items;
};

class UserController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLogin READ isLogin NOTIFY userDataChanged)
    Q_PROPERTY(bool hasNewMsg READ hasNewMsg NOTIFY messagesChanged)
    Q_PROPERTY(QAbstractListModel* messages READ messageModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* sessions READ sessionModel CONSTANT)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userDataChanged)
    Q_PROPERTY(QString email READ email NOTIFY userDataChanged)
    Q_PROPERTY(qint64 level READ level NOTIFY userDataChanged)
    Q_PROPERTY(QString expireTime READ expireTime NOTIFY userDataChanged)
    Q_PROPERTY(qint64 userNumber READ userNumber NOTIFY userDataChanged)
    Q_PROPERTY(qint64 maxClient READ maxClient NOTIFY userSessionChanged)

public:
    static constexpr std::chrono::milliseconds kSessionThrottle{5000};
    static constexpr std::chrono::milliseconds kSessionRetryMin{2000};
    static constexpr std::chrono::milliseconds kSessionRetryMax{60000};
    static constexpr std::chrono::milliseconds kRewardDelay{10};
    static constexpr std::chrono::milliseconds kUpdaterSettle{100};

    // `start` false: no device description, address lookup or guest sign-in
    // at construction (tests drive initData themselves).
    explicit UserController(bool start = true, QObject* parent = nullptr);
    // Registers `controller` as the guest sign-in that the HTTP client
    // starts after a 401.
    static void registerAsGuestLogin(UserController* controller);

    // Observable state.
    const UserData& userData() const { return m_userData; }
    const UserSession& userSession() const { return m_userSession; }
    const std::vector<MessageItem>& messageList() const { return m_messageList; }
    bool hasNewMsg() const { return m_hasNewMsg; }
    bool sessionLoading() const { return m_sessionLoading; }
    std::chrono::milliseconds sessionRetryDelay() const { return m_sessionRetryDelay; }
    const std::optional<UpdateDialogRequest>& updateDialog() const { return m_updateDialog; }
    QAbstractListModel* messageModel() { return &m_messageModel; }
    QAbstractListModel* sessionModel() { return &m_sessionModel; }
    QString displayName() const;
    QString email() const { return m_userData.email.value_or(QString()); }
    qint64 level() const { return m_userData.level; }
    QString expireTime() const { return m_userData.getExpireTime(); }
    qint64 userNumber() const { return m_userData.userNumber.value_or(0); }
    qint64 maxClient() const { return m_userSession.maxClient.value_or(0); }

    // Operations. The void ones start their work and return at once.
    QCoro::Task<void> initData();
    void initListen();
    Q_INVOKABLE void getData();
    Q_INVOKABLE bool isLogin() const;
    bool _isLoggedIn() const;

    Q_INVOKABLE void loginGuest();
    QCoro::Task<void> loginGuestAsync();
    // The texts of the sign-in (`signIn`) or registration screen; after a
    // successful sign-in the screen is told to clear its fields. The
    // asynchronous forms return whether the sign-in succeeded.
    Q_INVOKABLE void loginUsername(const QString& account, const QString& password, bool signIn);
    QCoro::Task<bool> loginUsernameAsync(QString account, QString password, bool signIn);
    Q_INVOKABLE void loginGoogleOrApple(const QString& account, const QString& password, const QString& email,
                                        bool google);
    QCoro::Task<bool> loginGoogleOrAppleAsync(QString account, QString password, QString email, bool google);
    void loginQrCode(const QString& checkToken);
    QCoro::Task<bool> loginQrCodeAsync(QString checkToken);
    void loginSuccess(const UserData& user);
    Q_INVOKABLE void logout();
    QCoro::Task<void> logoutAsync();
    Q_INVOKABLE void loginDelete();
    QCoro::Task<void> loginDeleteAsync();

    Q_INVOKABLE void getUserInfo();
    QCoro::Task<void> getUserInfoAsync();
    Q_INVOKABLE void getUserSession();
    QCoro::Task<void> getUserSessionAsync();
    Q_INVOKABLE void getMessage();
    QCoro::Task<void> getMessageAsync();
    Q_INVOKABLE void getFreeTime();
    QCoro::Task<void> getFreeTimeAsync();

    QCoro::Task<void> kickOutAsync(UserSessionItem item);
    Q_INVOKABLE void kickOut(int sessionRow);
    Q_INVOKABLE void read(qint64 messageId);

    void showReward(qint64 grantedMs);
    Q_INVOKABLE static QString getFreeTime1(qint64 ms);
    Q_INVOKABLE static QString getFreeTime2(qint64 ms);

    Q_INVOKABLE void toRecharge();
    QCoro::Task<void> toRechargeAsync();
    Q_INVOKABLE void toSupport();
    QCoro::Task<void> toSupportAsync();

    QCoro::Task<void> getIpData();
    Q_INVOKABLE void checkUpdate(bool manual);
    QCoro::Task<void> checkUpdateAsync(bool manual);
    // The update dialog's Update button.
    Q_INVOKABLE void updateNow();
    QCoro::Task<void> updateNowAsync();

    // The update-check body (device record and current interface language).
    static Json updateCheckBody();

    // How the device-list retry is scheduled; tests replace it to run the
    // back-off without waiting.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleRetry;

signals:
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
    // The common pattern of sign-ins started by the user: loading indicator,
    // the request, a toast with the failure text.
    QCoro::Task<std::optional<UserData>> _interactiveLogin(Json body);
    static Json _signInBody(const QString& loginType, const QString& account,
                            const std::optional<QString>& password = std::nullopt,
                            const std::optional<QString>& email = std::nullopt);
    QCoro::Task<void> _openWebPage(bool recharge);
    void _scheduleSessionRetry();
    void _setUserData(const UserData& user);
    void _setUserSession(const UserSession& session);
    void _toHome();

    UserData m_userData;
    UserSession m_userSession;
    bool m_hasNewMsg = false;
    std::vector<MessageItem> m_messageList;
    std::optional<std::chrono::system_clock::time_point> m_lastSessionFetch;
    bool m_sessionLoading = false;
    // One guest sign-in at a time: every request answered 401 asks for one,
    // and each new guest session replaces the one before it.
    bool m_guestLoginRunning = false;
    std::chrono::milliseconds m_sessionRetryDelay = kSessionRetryMin;
    std::optional<UpdateDialogRequest> m_updateDialog;
    std::optional<bool> m_updateIsForce;
    QString m_updateFeed;
    MessageListModel m_messageModel;
    SessionListModel m_sessionModel;
};
