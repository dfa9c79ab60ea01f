/*
 * Keeps typed listeners, each tied to a QObject context, and hands a payload to the matching ones
 * later on the event loop. The queued lambda holds the shared payload, so it lives until delivery
 * even after the caller drops it.
 */
#include "main/event_bus.h"

#include <QMetaObject>

EventBus::EventBus(QObject* parent)
    : QObject(parent)
{
}

EventBus::SubscriptionId EventBus::subscribe(std::type_index type, QObject* context,
                                             std::function<void(const void*)> call)
{
    // Ids come from a running counter, so each subscription gets its own id; cancel with an
    // unknown id removes nothing.
    const SubscriptionId id = m_nextId++;
    m_listeners.push_back(Listener{id, type, QPointer<QObject>(context), std::move(call)});
    return id;
}

void EventBus::cancel(SubscriptionId id)
{
    std::erase_if(m_listeners, [id](const Listener& l) { return l.id == id; });
}

void EventBus::deliverLater(std::type_index type, std::shared_ptr<const void> payload)
{
    QMetaObject::invokeMethod(
        this,
        [this, type, payload] {
            // Listeners gone with their context are dropped first; a copy
            // keeps delivery safe when a handler subscribes or cancels.
            std::erase_if(m_listeners, [](const Listener& l) { return l.context.isNull(); });
            const std::vector<Listener> listeners = m_listeners;
            for (const Listener& l : listeners) {
                if (l.type == type && !l.context.isNull())
                    l.call(payload.get());
            }
        },
        Qt::QueuedConnection);
}
