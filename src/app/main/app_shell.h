// The screens as the program starts them: the QML engine with its error
// hook, the root window, the tray, and the registration of the services and
// controllers behind the busy indicator. The program and the screen tests
// share it.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class SystemTray;

class AppShell
{
public:
    struct Options
    {
        // Registers the services; initServices unless a test replaces it.
        std::function<void()> initServices;
        // Ends the program; by default stops a connection, then quits the
        // event loop with exit code 0.
        std::function<void()> exitApp;
        // The platform's locale name, for the first run's language.
        QString deviceLocale;
    };
    static Options defaultOptions();

    explicit AppShell(Options options = defaultOptions());
    ~AppShell();

    // Loads the root; false when it could not be created (logged).
    bool start();

    QQmlApplicationEngine& engine() { return *m_engine; }
    QQuickWindow* window() const;
    SystemTray* tray() const { return m_tray.get(); }

private:
    Options m_options;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<SystemTray> m_tray;
};
