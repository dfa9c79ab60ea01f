// The home screen's rules, decided here and tested once: the connect
// button's state and label for a status, the latency level of the signal
// bars, the lock mark of premium nodes, the name of the current server.
#pragma once

#include "channel/clash_core_client.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace home_rules {

enum class ButtonState { idle, loading, success, fail };

ButtonState buttonState(ClashCoreStatus status);
// The catalogue key of a state's label.
const char* buttonLabelKey(ButtonState state);
// 5 (fast) … 1 (500 ms or more); −1 when there is no measurement (0 or less).
int signalLevel(qint64 latencyMs);
// A premium node (level 3) is locked for accounts below level 2.
bool locked(qint64 nodeLevel, qint64 userLevel);
// "Auto Select" for the automatic node, else the country's name in the
// interface language ("" when unknown).
QString serverName(const QString& area, const QString& languageCode);
// Whether a node's id is there and usable for a latency.
bool hasUsableId(const std::optional<qint64>& id);

} // namespace home_rules

// The same rules for the screens.
class HomeRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum ButtonState {
        Idle = int(home_rules::ButtonState::idle),
        Loading = int(home_rules::ButtonState::loading),
        Success = int(home_rules::ButtonState::success),
        Fail = int(home_rules::ButtonState::fail),
    };
    Q_ENUM(ButtonState)

    using QObject::QObject;

    Q_INVOKABLE static int buttonState(clash_core::ClashCoreStatus status);
    // The label of a state in a language. Screens pass the interface
    // language so their binding is evaluated again when it changes.
    Q_INVOKABLE static QString buttonLabel(int state, const QString& languageCode);
    Q_INVOKABLE static int signalLevel(qint64 latencyMs) { return home_rules::signalLevel(latencyMs); }
    Q_INVOKABLE static QString serverName(const QString& area, const QString& languageCode)
    {
        return home_rules::serverName(area, languageCode);
    }
};
