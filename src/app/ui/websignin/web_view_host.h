// What the App library and the web-view library (corvane_websignin) agree
// on. The web-view library links the web engine, which is large, so the App
// library never links it: it opens the library on the first web sign-in and
// reaches it only through these types. Header-only on purpose: nothing here
// needs the other side's symbols.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace web_view {

// Bumped whenever the types below change, so a stale library next to a
// newer program is refused instead of misread.
constexpr int kInterfaceVersion = 2;
// extern "C" HostFactory of the library.
constexpr const char* kFactorySymbol = "corvane_web_view_host";

struct Handlers
{
    // Asked before each navigation of the page's main frame, with the new
    // address; false stops the navigation.
    std::function<bool(const QUrl&)> navigation;
    // A message the page wrote to its console.
    std::function<void(const QString&)> message;
    // Something the window did by itself that belongs in the application
    // log (a first page that never arrived, loaded again).
    std::function<void(const QString&)> notice;
};

// One sign-in window. It deletes itself (QObject::destroyed) once closed,
// whether by close() or by the user.
class Window : public QObject
{
public:
    using QObject::QObject;
    // Hides the window now and deletes it on the next turn of the event loop
    // (it may be inside one of its own handlers).
    virtual void close() = 0;
};

class Host
{
public:
    virtual ~Host() = default;
    // Deletes what earlier web views stored: cookies, storage and cache.
    virtual void clearAllData() = 0;
    // Opens a window (1280 × 720, empty title, placed by the system) and
    // loads `address`. nullptr with `error` set when it cannot.
    virtual Window* open(const QUrl& address, Handlers handlers, QString* error) = 0;
    // Closes every window and releases the web engine's profile; before the
    // application object goes away.
    virtual void shutdown() = 0;
};

// `dataFolder`: where the web views keep cookies, storage and cache.
// nullptr when `interfaceVersion` is not the library's.
using HostFactory = Host* (*)(int interfaceVersion, const QString& dataFolder);

} // namespace web_view
