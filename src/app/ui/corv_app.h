// The root of the screens (`CorvApp` in QML): a busy indicator until the
// services and controllers are registered, then the main page. It also owns
// what the whole window shares: showing and hiding it, the window-ready
// step, the application lifecycle, the second-press-to-exit rule and the
// way out of the program.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include "common/clock.h"

#include <chrono>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;
class CommonController;

class CorvApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool trayReady READ trayReady NOTIFY trayReadyChanged)
    // Counts replacements of the whole navigation (after the account is
    // deleted); the root rebuilds the main page when it changes.
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)
public:
    static constexpr int kWindowWidth = 500;
    static constexpr int kWindowHeight = 700;
    static constexpr std::chrono::seconds kExitWindow{2};

    // What the start-up wiring plugs in. `initData` registers the services
    // and controllers (it may throw; the screens come up regardless);
    // `exitApp` ends the process (stopping a connection first).
    struct Hooks
    {
        std::function<void()> initData;
        std::function<void()> exitApp;
    };

    static CorvApp& instance();
    static CorvApp* create(QQmlEngine*, QJSEngine*);

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    bool ready() const { return m_ready; }
    bool trayReady() const { return m_trayReady; }
    void setTrayReady();
    // Whether a tray host shows our icon. Without one (GNOME without an
    // extension) a hidden window could not be brought back, so the close
    // button minimises instead.
    bool trayHostShown() const { return m_trayHostShown; }
    void setTrayHostShown(bool shown) { m_trayHostShown = shown; }
    int generation() const { return m_generation; }

    // Starts `initData` on the next turn of the event loop, so the busy
    // indicator is what the first frame shows.
    void initState();

    // The window-ready step: the fixed size, centred, titled, shown unless
    // the user asked to start in the background. Also follows the
    // application's lifecycle from here on.
    void attachWindow(QQuickWindow* window);
    QQuickWindow* window() const { return m_window; }

    // Whether the window's root item, and so every page, popup and dialog
    // under it, is mirrored; follows the interface language.
    bool mirrored() const;

    // Shows the window (restoring it when minimised) and raises it.
    Q_INVOKABLE void showWindow();
    // The close button: hides the window and the program goes on in the
    // tray; where no tray host shows the icon, minimises it instead (the log
    // says why, once).
    Q_INVOKABLE void closeWindow();
    void hideWindow();
    // The tray's Exit and the second back request: hide, then end the program.
    Q_INVOKABLE void exitApp();
    // The back request at the root of the main page: the first one shows
    // "Press again to exit", a second one within two seconds exits.
    // True when this request ends the program.
    Q_INVOKABLE bool backRequested();

    // One log line per change; a return to the foreground also fires
    // `UserUpdate` once.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    static QString lifecycleLine(Qt::ApplicationState state);
    // Written once as the process ends.
    static QString detachedLine() { return QStringLiteral("App lifecycle: detached"); }

    // On the first run (no language stored yet) stores the device's
    // canonical language code ("en" when it reports none) and applies it.
    static void applyFirstRunLocale(const QString& deviceLocaleName, CommonController* common);

signals:
    void readyChanged();
    void trayReadyChanged();
    void generationChanged();
    // The window-ready step has run.
    void windowReady();

private:
    CorvApp() = default;
    void initData();
    void onWindowReady();
    void rebuildMainScreen();
    void onFrameSwapped();
    void applyLayoutDirection();

    Hooks m_hooks;
    QPointer<QQuickWindow> m_window;
    bool m_ready = false;
    bool m_trayReady = false;
    bool m_trayHostShown = false;
    bool m_minimiseExplained = false;
    bool m_initStarted = false;
    bool m_showRequested = false;
    bool m_mainPageDrawn = false;
    int m_generation = 0;
    std::optional<Qt::ApplicationState> m_lifecycleState;
    bool m_wasInForeground = false;
    std::optional<Clock::TimePoint> m_lastBackRequest;
};
