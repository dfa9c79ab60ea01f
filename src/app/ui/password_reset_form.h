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
public:
    static constexpr int kCountdownSeconds = 60;
    static constexpr std::chrono::milliseconds kTick{1000};

    explicit PasswordResetForm(QObject* parent = nullptr);

    bool counting() const { return m_tick.isActive(); }
    int secondsLeft() const { return m_secondsLeft; }
    bool busy() const { return m_busy; }

    // Sends a code to `email`. An empty address is refused with a toast;
    // during the countdown (or while a send is out) nothing is sent. A failed
    // send shows the service's error and starts no countdown.
    Q_INVOKABLE void sendCode(const QString& email);
    // Sets the new password with the code, as entered. On success: the toast
    // "Password recovery successful" and `succeeded`; on failure the error.
    Q_INVOKABLE void submit(const QString& email, const QString& password, const QString& code);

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

    QTimer m_tick;
    int m_secondsLeft = kCountdownSeconds;
    bool m_busy = false;
};
