/*
 * Turns three event-bus events into Qt signals for the screens and lets the screens put two of
 * them back on the bus. The constructor subscribes once to each event, and create() makes a new
 * bridge on every call.
 */
#include "ui/event_bridge.h"

#include "bean/app_events.h"
#include "model/global_data.h"

EventBridge::EventBridge(QObject* parent)
    : QObject(parent)
{
    EventBus& bus = GlobalData::eventBus();
    // The event objects are not used; a signal only tells that the event happened.
    bus.on<UserUpdate>(this, [this](const UserUpdate&) { emit userUpdate(); });
    bus.on<MenuClose>(this, [this](const MenuClose&) { emit menuClose(); });
    bus.on<AppUpdate>(this, [this](const AppUpdate&) { emit appUpdate(); });
}

EventBridge* EventBridge::create(QQmlEngine*, QJSEngine*)
{
    return new EventBridge(); // one per engine; the engine owns it
}

void EventBridge::fireMenuClose()
{
    GlobalData::eventBus().fire(MenuClose{});
}

void EventBridge::fireUserUpdate()
{
    GlobalData::eventBus().fire(UserUpdate{});
}
