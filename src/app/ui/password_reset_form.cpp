/*
 * Runs an e-mailed-code password reset. sendCode() starts a coroutine and, on success, a
 * one-second timer countdown that blocks resending. submitWith() sets the new password in another
 * coroutine. confirmChange() uses the pure rule changeStep() to choose among refusal, sending a
 * code, waiting for a code and submitting. The busy flag and the countdown are the only state
 * shared between these steps.
 */
#include "ui/password_reset_form.h"

#include "common/app_logger.h"
#include "http/api_error.h"
#include "http/app_api.h"
#include "l10n/s.h"
#include "services/ui_feedback.h"
#include "ui/sign_forms.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace {

// A failure the user can read goes to a toast; anything else to the log.
void reportFailure(const QString& what, const std::exception& e)
{
    // Only an ApiError that has a message produces a toast. Any other exception, or an ApiError
    // with an empty message, is only logged.
    if (const auto* api = dynamic_cast<const ApiError*>(&e); api && !api->message().isEmpty()) {
        UiFeedback::instance().toast(api->message());
        return;
    }
    AppLogger::logModuleError(LogModule::ui, what, QString::fromUtf8(e.what()));
}

} // namespace

PasswordResetForm::PasswordResetForm(QObject* parent)
    : QObject(parent)
{
    m_tick.setInterval(kTick);
    connect(&m_tick, &QTimer::timeout, this, &PasswordResetForm::onTick);
}

void PasswordResetForm::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void PasswordResetForm::sendCode(const QString& email)
{
    if (email.isEmpty()) {
        UiFeedback::instance().toast(S::text("pleaseEnterYourEmailAddress"));
        return;
    }
    // While the countdown runs, or while a send is in progress, a second tap sends nothing.
    if (counting() || m_busy)
        return;
    setBusy(true);
    // The coroutine can outlive the form. Its arguments are taken by value, and each use of the
    // form after the await checks the QPointer first.
    QPointer<PasswordResetForm> self(this);
    [](QPointer<PasswordResetForm> self, QString email) -> QCoro::Task<void> {
        bool sent = false;
        try {
            co_await AppApi::sendCode(email);
            sent = true;
        } catch (const std::exception& e) {
            reportFailure(QStringLiteral("sendCode failed"), e);
        }
        // The form was destroyed while the request was pending, so there is nothing left to
        // update.
        if (!self)
            co_return;
        self->setBusy(false);
        if (!sent)
            co_return;
        // Sets the countdown to 60 and starts the timer, so counting() becomes true before the
        // signals are emitted.
        self->m_secondsLeft = kCountdownSeconds;
        self->m_codeRequested = true;
        self->m_tick.start();
        emit self->countdownChanged();
        emit self->codeSent();
    }(self, email);
}

void PasswordResetForm::onTick()
{
    // 60 shows at once, then one tick per number down to 0, then one more
    // that gives the button back: 61 ticks in all.
    if (m_secondsLeft > 0) {
        --m_secondsLeft;
    } else {
        // The tick after 0 resets the counter for the next send and stops the timer, which is what
        // ends counting().
        m_secondsLeft = kCountdownSeconds;
        m_tick.stop();
    }
    emit countdownChanged();
}

PasswordResetForm::ChangeStep PasswordResetForm::changeStep(const QString& problemKey, bool codeRequested,
                                                           const QString& code)
{
    // The checks run in a fixed order: field problems first, then whether a code was requested,
    // then whether a code was entered. Example: no problem, a code requested, and a code of "  "
    // gives AskForCode.
    if (!problemKey.isEmpty())
        return Refused;
    if (!codeRequested)
        return SendCode;
    return code.trimmed().isEmpty() ? AskForCode : Submit;
}

int PasswordResetForm::confirmChange(const QString& email, const QString& oldPassword, const QString& newPassword,
                                     const QString& confirmation, const QString& code)
{
    const ChangeStep step =
        changeStep(SignForms::passwordChangeProblemKey(oldPassword, newPassword, confirmation), m_codeRequested, code);
    switch (step) {
    case Refused: SignForms::checkPasswordChange(oldPassword, newPassword, confirmation); break;
    case SendCode: sendCode(email); break;
    case AskForCode: break;
    // The change path trims the code before sending it, while submit() sends the code as entered.
    case Submit: submitWith(email, newPassword, code.trimmed(), "passwordChanged"); break;
    }
    return step;
}

void PasswordResetForm::submit(const QString& email, const QString& password, const QString& code)
{
    submitWith(email, password, code, "passwordRecoverySuccessful");
}

void PasswordResetForm::submitWith(const QString& email, const QString& password, const QString& code,
                                   const char* successKey)
{
    if (m_busy)
        return;
    setBusy(true);
    // The loading indicator is hidden inside the coroutine even if the form is gone, so it never
    // stays on screen.
    UiFeedback::instance().showLoading();
    QPointer<PasswordResetForm> self(this);
    [](QPointer<PasswordResetForm> self, QString email, QString password, QString code,
       const char* successKey) -> QCoro::Task<void> {
        bool done = false;
        try {
            co_await AppApi::forgot(email, password, code);
            done = true;
        } catch (const std::exception& e) {
            reportFailure(QStringLiteral("forgot failed"), e);
        }
        UiFeedback::instance().hideLoading();
        if (done)
            UiFeedback::instance().toast(S::text(successKey));
        if (!self)
            co_return;
        self->setBusy(false);
        if (done)
            emit self->succeeded();
    }(self, email, password, code, successKey);
}
