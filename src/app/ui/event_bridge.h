// The event bus as the screens see it: its events arrive as signals, and a
// screen fires the ones it is the source of (the main page's `MenuClose`).
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class EventBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppEvents)
    QML_SINGLETON
public:
    explicit EventBridge(QObject* parent = nullptr);
    static EventBridge* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE void fireMenuClose();
    Q_INVOKABLE void fireUserUpdate();

signals:
    void userUpdate();
    void menuClose();
    // A split-tunnelling list changed.
    void appUpdate();
};
