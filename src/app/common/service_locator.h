// The service registry: one instance per type, registered once at start-up
// and alive until the process ends. `put` runs the instance's start hook
// (`onStart()`, when it has one); `closeAll` runs the close hooks
// (`onClose()`) at exit, newest first, so a service can still use the ones
// registered before it while it shuts down.
#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

class ServiceLocator
{
public:
    template <class T>
    static T* put(std::unique_ptr<T> instance)
    {
        T* raw = instance.get();
        std::function<void()> close;
        if constexpr (requires(T & t) { t.onClose(); })
            close = [raw] { raw->onClose(); };
        store(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(instance)), raw, std::move(close));
        if constexpr (requires(T & t) { t.onStart(); })
            raw->onStart();
        return raw;
    }

    template <class T>
    static T* find()
    {
        return static_cast<T*>(lookup(std::type_index(typeid(T))));
    }

    // Runs every close hook once, in reverse order of registration.
    static void closeAll();
    // Closes (if not yet done) and destroys every instance, newest first.
    // The program calls it while the application object still exists:
    // QObjects must not outlive it into static destruction.
    static void destroyAll();
    static void resetForTesting() { destroyAll(); }

private:
    static void store(std::type_index type, std::shared_ptr<void> owner, void* raw, std::function<void()> close);
    static void* lookup(std::type_index type);
};
