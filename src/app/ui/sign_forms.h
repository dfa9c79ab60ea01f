// The checks of the password forms (e-mail sign-in and registration, the
// change of password), in the order the user meets them, before anything
// goes to the service.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class SignForms : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr int kMinPasswordLength = 8;

    static SignForms* create(QQmlEngine*, QJSEngine*);

    // The catalogue key of what is wrong with the form, or "" when it may be
    // sent. In sign-up mode a confirmation that differs is reported before a
    // short password.
    static QString problemKey(const QString& password, const QString& confirmation, bool signIn);

    // The change of password: the old password given, the new one long
    // enough and confirmed; the catalogue key of the first problem, or "".
    static QString passwordChangeProblemKey(const QString& oldPassword, const QString& newPassword,
                                            const QString& confirmation);
    // Shows the problem as a toast; true when the change may go ahead.
    Q_INVOKABLE static bool checkPasswordChange(const QString& oldPassword, const QString& newPassword,
                                                const QString& confirmation);

    // The main button: shows the problem as a toast, or sends the sign-in
    // (`signIn`) or registration. Returns whether the request went out.
    Q_INVOKABLE bool submit(const QString& email, const QString& password, const QString& confirmation, bool signIn);

private:
    SignForms() = default;
};
