// Signing in: the device description and network position at start, the
// guest account (one sign-in at a time however many 401 answers ask for
// it), e-mail, Google/Apple and QR sign-in, sign-out and account deletion.
#pragma once

#include "common/json_fields.h"
#include "model/user_data.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class DeviceInfo;

class UserSignIn : public QObject
{
    Q_OBJECT
public:
    // `device` describes this computer to the service.
    explicit UserSignIn(DeviceInfo& device, QObject* parent = nullptr);

    // Describes this computer, looks up its address (without waiting) and
    // signs in as a guest unless a token is held.
    QCoro::Task<void> initData();

    QCoro::Task<void> loginGuestAsync();
    // The texts of the sign-in (`signIn`) or registration screen. The
    // sign-ins return whether they succeeded.
    QCoro::Task<bool> loginUsernameAsync(QString account, QString password, bool signIn);
    QCoro::Task<bool> loginGoogleOrAppleAsync(QString account, QString password, QString email, bool google);
    QCoro::Task<bool> loginQrCodeAsync(QString checkToken);
    // Sign-out and deletion leave a guest account behind; they return
    // whether the service did it.
    QCoro::Task<bool> logoutAsync();
    QCoro::Task<bool> loginDeleteAsync();

signals:
    // A sign-in of any kind replaced the persisted token.
    void signedIn();
    // A guest sign-in was asked for while a token is held: the account is
    // refreshed instead.
    void accountRefreshRequested();
    // E-mail sign-in or registration succeeded: the screen clears its fields.
    void signInFieldsCleared();
    // The address lookup finished: the node list should be fetched again.
    void nodeListRequested();

private:
    DeviceInfo& m_device;
    void describeDevice();
    QCoro::Task<void> getIpData();
    // The common pattern of sign-ins started by the user: loading indicator,
    // the request, a toast with the failure text; on success the home page
    // (after telling the screen to clear its fields, when `clearFields`).
    QCoro::Task<bool> interactiveLogin(Json body, bool clearFields = false);
    static Json signInBody(const QString& loginType, const QString& account,
                           const std::optional<QString>& password = std::nullopt,
                           const std::optional<QString>& email = std::nullopt);
    // Guest sign-in, sign-out and deletion name this device as the account.
    static Json deviceBody(const QString& loginType);
    // Sign-out and deletion: the service answers with this device's guest
    // account, signed in like any other; `onGuest` runs once it is, while
    // the loading indicator is still up. `failure` is what the log says.
    QCoro::Task<bool> switchToGuest(QString loginType, QString failure, std::function<void()> onGuest);
    void loginSuccess(const UserData& user);
    void toHome();

    // One guest sign-in at a time: every request answered 401 asks for one,
    // and each new guest session replaces the one before it.
    bool m_guestLoginRunning = false;
    // Sign-ins and sign-outs whose answer has not come yet. The service
    // gives a device one session: while one of these is on its way, the old
    // session's requests come back 401, and a guest sign-in started for them
    // would end the session being opened.
    int m_sessionChangesRunning = 0;
    class SessionChange;
};
