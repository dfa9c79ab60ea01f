// A password reset by e-mailed code, as one screen drives it: the send
// button with its 60-second countdown, and the submission of the new
// password. Used by the forgotten-password screen and by the change of
// password of a signed-in account.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class PasswordResetForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // True from a successful send until the countdown has run out; the send
    // button then shows `secondsLeft` in place of "Send Code".
    Q_PROPERTY(bool counting READ counting NOTIFY countdownChanged)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY countdownChanged)
    // A send or a submission is waiting for the service.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // A code went out for this form: the change of password asks for it.
    Q_PROPERTY(bool codeRequested READ codeRequested NOTIFY codeSent)
public:
    // What the change of password's "Confirm" does next.
    enum ChangeStep {
        Refused,    // a field is wrong: its toast, nothing sent
        SendCode,   // the fields are right and no code was sent yet
        AskForCode, // a code was sent but none is entered
        Submit,     // the new password goes out with the code
    };
    Q_ENUM(ChangeStep)

    static constexpr int kCountdownSeconds = 60;
    static constexpr std::chrono::milliseconds kTick{1000};

    explicit PasswordResetForm(QObject* parent = nullptr);

    bool counting() const { return m_tick.isActive(); }
    int secondsLeft() const { return m_secondsLeft; }
    bool busy() const { return m_busy; }
    bool codeRequested() const { return m_codeRequested; }

    // The change of password's rule: `problemKey` is the first problem of
    // its fields ("" when none, see SignForms).
    static ChangeStep changeStep(const QString& problemKey, bool codeRequested, const QString& code);

    // Sends a code to `email`. An empty address is refused with a toast;
    // during the countdown (or while a send is out) nothing is sent. A failed
    // send shows the service's error and starts no countdown.
    Q_INVOKABLE void sendCode(const QString& email);
    // Sets the new password with the code, as entered. On success: the toast
    // "Password recovery successful" and `succeeded`; on failure the error.
    Q_INVOKABLE void submit(const QString& email, const QString& password, const QString& code);

    // "Confirm" on the change of password of the signed-in `email`: checks
    // the fields (a toast for the first problem), then sends a code to the
    // account's address, then sets the new password with the entered code
    // and ends with "Your password has been changed". Returns the step taken.
    Q_INVOKABLE int confirmChange(const QString& email, const QString& oldPassword, const QString& newPassword,
                                  const QString& confirmation, const QString& code);

    // Tests may shorten the countdown's tick.
    void setTickInterval(std::chrono::milliseconds interval) { m_tick.setInterval(interval); }

signals:
    void countdownChanged();
    void busyChanged();
    void succeeded();
    // A code went out (the countdown has started).
    void codeSent();

private:
    void onTick();
    void setBusy(bool busy);
    void submitWith(const QString& email, const QString& password, const QString& code, const char* successKey);

    QTimer m_tick;
    int m_secondsLeft = kCountdownSeconds;
    bool m_busy = false;
    bool m_codeRequested = false;
};
