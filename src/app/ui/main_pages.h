// What the main page's page area shows for each page key of the preferences
// controller: the screen's file in the module, built on first show.
#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class MainPages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The page's screen for a key of CommonController.pages ("home",
    // "setting", "account", "share", "login", "msg"); empty for any other.
    Q_INVOKABLE static QUrl pageSource(const QString& key);
};
