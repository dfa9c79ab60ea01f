/*
 * Holds the home screen's pure decision functions in home_rules, with no state. HomeRules passes
 * the button state to QML as an int and turns it back into a localized label.
 */
#include "ui/home_rules.h"

#include "l10n/s.h"
#include "utils/country_display.h"

namespace home_rules {

ButtonState buttonState(ClashCoreStatus status)
{
    switch (status) {
    case ClashCoreStatus::connecting: return ButtonState::loading;
    case ClashCoreStatus::connected: return ButtonState::success;
    default:
        // A failed connection offers to start again; "Connect Fail" is
        // never what a status shows.
        return ButtonState::idle;
    }
}

const char* buttonLabelKey(ButtonState state)
{
    switch (state) {
    case ButtonState::loading: return "connecting";
    case ButtonState::success: return "stopConnect";
    // buttonState never returns fail, so this key is reached only when a caller passes fail
    // directly.
    case ButtonState::fail: return "connectFail";
    case ButtonState::idle: break;
    }
    return "startConnect";
}

// Examples: 0 ms gives -1, 120 ms gives 5, 180 ms gives 4, 420 ms gives 2, and 500 ms or more
// gives 1.
int signalLevel(qint64 latencyMs)
{
    if (latencyMs <= 0)
        return -1;
    if (latencyMs < 150)
        return 5;
    if (latencyMs < 250)
        return 4;
    if (latencyMs < 350)
        return 3;
    if (latencyMs < 500)
        return 2;
    return 1;
}

bool locked(qint64 nodeLevel, qint64 userLevel)
{
    // Only level 3 is locked: a level-3 node with a level-1 account is locked, and with a level-2
    // account it is not.
    return nodeLevel == 3 && userLevel < 2;
}

QString serverName(const QString& area, const QString& languageCode)
{
    if (area == QLatin1String("auto"))
        return S::text("autoSelect");
    return resolveCountryName(area, languageCode).value_or(QString());
}

bool hasUsableId(const std::optional<qint64>& id)
{
    return id && *id >= 0;
}

} // namespace home_rules

int HomeRules::buttonState(clash_core::ClashCoreStatus status)
{
    return int(home_rules::buttonState(status));
}

QString HomeRules::buttonLabel(int state, const QString& languageCode)
{
    // The int from QML is cast straight back to the enum. A value outside it matches no case and
    // gets the "startConnect" label.
    return S::text(home_rules::buttonLabelKey(home_rules::ButtonState(state)), languageCode);
}
