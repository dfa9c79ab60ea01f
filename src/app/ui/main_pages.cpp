/*
 * Maps a page key to its QML screen inside the module's qrc root. The lookup table is built once,
 * on first call, and an unknown key gives an empty URL.
 */
#include "ui/main_pages.h"

#include <QHash>

QUrl MainPages::pageSource(const QString& key)
{
    // Three of them are navigators with stacks of their own.
    static const QHash<QString, QString> files = {
        {QStringLiteral("home"), QStringLiteral("pages/home/HomePage.qml")},
        {QStringLiteral("setting"), QStringLiteral("pages/settings/SettingNavigator.qml")},
        {QStringLiteral("account"), QStringLiteral("pages/account/AccountNavigator.qml")},
        {QStringLiteral("share"), QStringLiteral("pages/share/SharePage.qml")},
        {QStringLiteral("login"), QStringLiteral("pages/login/LoginNavigator.qml")},
        {QStringLiteral("msg"), QStringLiteral("pages/msg/MsgPage.qml")},
    };
    const auto it = files.find(key);
    if (it == files.end())
        return {};
    // Example: "home" gives qrc:/qt/qml/Corvane/pages/home/HomePage.qml.
    return QUrl(QStringLiteral("qrc:/qt/qml/Corvane/") + *it);
}
