// What the HTTP client needs from the account side after a 401: a guest
// sign-in it can start without waiting. The user controller implements it
// and registers it under this type (the registry keeps one owner per type,
// so a controller registered under its own type adds a forwarder):
//
//     ServiceLocator::put<GuestLogin>(GuestLogin::forward([c] { c->loginGuest(); }));
#pragma once

#include <functional>
#include <memory>

class GuestLogin
{
public:
    virtual ~GuestLogin() = default;
    // Starts a guest sign-in and returns at once; the sign-in reports its own
    // failures. May throw when it cannot even start.
    virtual void loginGuest() = 0;

    static std::unique_ptr<GuestLogin> forward(std::function<void()> start)
    {
        struct Forwarder final : GuestLogin
        {
            std::function<void()> start;
            void loginGuest() override { start(); }
        };
        auto f = std::make_unique<Forwarder>();
        f->start = std::move(start);
        return f;
    }
};
