// A broadcast channel for typed events. `fire` never calls listeners
// directly: delivery happens in a later turn of the event loop, so a sender
// can fire from inside any state change without re-entering its listeners.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

class EventBus : public QObject
{
    Q_OBJECT
public:
    explicit EventBus(QObject* parent = nullptr);

    template <class T>
    void fire(T event)
    {
        auto payload = std::make_shared<T>(std::move(event));
        deliverLater(std::type_index(typeid(T)), payload);
    }

    // Calls `handler` for every event of type T until `context` is destroyed.
    template <class T>
    void on(QObject* context, std::function<void(const T&)> handler)
    {
        subscribe(std::type_index(typeid(T)), context,
                  [handler = std::move(handler)](const void* e) { handler(*static_cast<const T*>(e)); });
    }

private:
    struct Listener
    {
        std::type_index type;
        QPointer<QObject> context;
        std::function<void(const void*)> call;
    };

    void subscribe(std::type_index type, QObject* context, std::function<void(const void*)> call);
    void deliverLater(std::type_index type, std::shared_ptr<const void> payload);

    std::vector<Listener> m_listeners;
};
