/*
 * Checks the password forms before anything is sent and returns catalogue keys, so the checks can
 * be tested without a screen. The toast wrappers are for QML. submit forwards a valid sign-in or
 * registration to the user controller. The type is a QML singleton that is created once and kept
 * in C++ ownership.
 */
#include "ui/sign_forms.h"

#include "common/service_locator.h"
#include "controller/user_controller.h"
#include "l10n/s.h"
#include "services/ui_feedback.h"

#include <QQmlEngine>

SignForms* SignForms::create(QQmlEngine*, QJSEngine*)
{
    // A function-local static: the first call creates the object and every later call returns the
    // same one.
    static SignForms* forms = new SignForms;
    // CppOwnership stops a QML engine from deleting the shared instance.
    QQmlEngine::setObjectOwnership(forms, QQmlEngine::CppOwnership);
    return forms;
}

QString SignForms::problemKey(const QString& password, const QString& confirmation, bool signIn)
{
    // Sign-in ignores the confirmation field.
    if (!signIn && confirmation != password)
        return QStringLiteral("passwordAndConfirmationPasswordDoNotMatch");
    // size counts UTF-16 units: "abcdefg" (7) fails and "abcdefgh" (8) passes.
    if (password.size() < kMinPasswordLength)
        return QStringLiteral("passwordMustBeAtLeast8Characters");
    return {};
}

QString SignForms::passwordChangeProblemKey(const QString& oldPassword, const QString& newPassword,
                                            const QString& confirmation)
{
    // The checks run in order: old password, then length, then match.
    if (oldPassword.isEmpty())
        return QStringLiteral("pleaseEnterYourOldPassword");
    if (newPassword.size() < kMinPasswordLength)
        return QStringLiteral("passwordMustBeAtLeast8Characters");
    if (confirmation != newPassword)
        return QStringLiteral("passwordAndConfirmationPasswordDoNotMatch");
    return {};
}

bool SignForms::checkPasswordChange(const QString& oldPassword, const QString& newPassword, const QString& confirmation)
{
    const QString problem = passwordChangeProblemKey(oldPassword, newPassword, confirmation);
    if (!problem.isEmpty())
        UiFeedback::instance().toast(S::text(problem.toStdString()));
    return problem.isEmpty();
}

bool SignForms::submit(const QString& email, const QString& password, const QString& confirmation, bool signIn)
{
    const QString problem = problemKey(password, confirmation, signIn);
    if (!problem.isEmpty()) {
        UiFeedback::instance().toast(S::text(problem.toStdString()));
        return false;
    }
    auto* users = ServiceLocator::find<UserController>();
    // With no user controller it returns false without a toast.
    if (!users)
        return false;
    users->loginUsername(email, password, signIn);
    return true;
}
