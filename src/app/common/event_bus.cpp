/*
 * Keeps a list of typed listeners, each tied to a context object, and delivers each fired payload
 * later in a queued call on the bus's thread.
 */
#include "common/event_bus.h"

#include <QMetaObject>

EventBus::EventBus(QObject* parent)
    : QObject(parent)
{
}

void EventBus::subscribe(std::type_index type, QObject* context, std::function<void(const void*)> call)
{
    // Duplicates are kept: subscribing twice delivers each event twice.
    m_listeners.push_back(Listener{type, QPointer<QObject>(context), std::move(call)});
}

void EventBus::deliverLater(std::type_index type, std::shared_ptr<const void> payload)
{
    // The payload's shared_ptr is captured by value, keeping the event alive until the queued call
    // runs.
    QMetaObject::invokeMethod(
        this,
        [this, type, payload] {
            // Listeners gone with their context are dropped first; a copy
            // keeps delivery safe when a handler subscribes.
            std::erase_if(m_listeners, [](const Listener& l) { return l.context.isNull(); });
            const std::vector<Listener> listeners = m_listeners;
            for (const Listener& l : listeners) {
                // The context is checked again because an earlier handler in this round may have
                // destroyed it.
                if (l.type == type && !l.context.isNull())
                    l.call(payload.get());
            }
        },
        Qt::QueuedConnection);
}
