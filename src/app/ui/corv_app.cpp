#include "ui/corv_app.h"

#include "bean/app_events.h"
#include "common/app_logger.h"
#include "controller/common_controller.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "services/ui_feedback.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

CorvApp& CorvApp::instance()
{
    static CorvApp* app = new CorvApp(); // lives as long as the process
    return *app;
}

CorvApp* CorvApp::create(QQmlEngine*, QJSEngine*)
{
    CorvApp* app = &instance();
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

void CorvApp::setTrayReady()
{
    if (m_trayReady)
        return;
    m_trayReady = true;
    emit trayReadyChanged();
}

void CorvApp::initState()
{
    if (m_initStarted)
        return;
    m_initStarted = true;
    QTimer::singleShot(0, this, &CorvApp::initData);
}

void CorvApp::initData()
{
    if (m_hooks.initData) {
        try {
            m_hooks.initData();
        } catch (const std::exception& e) {
            // The wiring logs what failed inside; this catches what it let
            // through, and the screens still come.
            AppLogger::error(QStringLiteral("initData failed; bringing up UI anyway"), AppLogger::describe(e));
        }
    }
    m_ready = true;
    emit readyChanged();
}

void CorvApp::attachWindow(QQuickWindow* window)
{
    m_window = window;
    if (!window)
        return;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &CorvApp::didChangeAppLifecycleState,
            Qt::UniqueConnection);
    connect(&UiFeedback::instance(), &UiFeedback::mainScreenRequested, this, &CorvApp::rebuildMainScreen,
            Qt::UniqueConnection);
    connect(&CurrentLocale::notifier(), &LanguageNotifier::changed, this, &CorvApp::applyLayoutDirection,
            Qt::UniqueConnection);
    applyLayoutDirection();
    // The first frame that shows the main page: what start-up is measured to.
    connect(window, &QQuickWindow::frameSwapped, this, &CorvApp::onFrameSwapped, Qt::QueuedConnection);
    // A hidden window draws no frame: the step runs once the root exists
    // and the event loop has turned, which is when a shown window would
    // have drawn its first frame.
    QTimer::singleShot(0, this, &CorvApp::onWindowReady);
}

// Set once, on the window's own root item: popups and dialogs live in the
// window's overlay, beside the pages rather than under them, and inherit the
// direction from there like everything else.
void CorvApp::applyLayoutDirection()
{
    const bool rightToLeft = CurrentLocale::rightToLeft();
    QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (!m_window)
        return;
    QQuickItem* root = m_window->contentItem();
    QQmlContext* context = qmlContext(m_window);
    if (!root || !context)
        return;
    QQmlProperty(root, QStringLiteral("LayoutMirroring.childrenInherit"), context).write(true);
    QQmlProperty(root, QStringLiteral("LayoutMirroring.enabled"), context).write(rightToLeft);
}

bool CorvApp::mirrored() const
{
    if (!m_window || !m_window->contentItem())
        return false;
    return QQmlProperty(m_window->contentItem(), QStringLiteral("LayoutMirroring.enabled"), qmlContext(m_window))
        .read()
        .toBool();
}

void CorvApp::onFrameSwapped()
{
    if (!m_ready || m_mainPageDrawn)
        return;
    m_mainPageDrawn = true;
    AppLogger::ui(QStringLiteral("main page drawn"));
    if (m_window)
        disconnect(m_window, &QQuickWindow::frameSwapped, this, &CorvApp::onFrameSwapped);
}

void CorvApp::rebuildMainScreen()
{
    ++m_generation;
    emit generationChanged();
}

void CorvApp::onWindowReady()
{
    if (!m_window)
        return;
    const QSize size(kWindowWidth, kWindowHeight);
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->resize(size);
    if (QScreen* screen = m_window->screen()) {
        const QRect area = screen->availableGeometry();
        m_window->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    m_window->setTitle(QStringLiteral("Corvane"));
    UiFeedback::instance().setHasScreen(true);
    if (!GlobalData::appData().background || m_showRequested)
        showWindow();
    emit windowReady();
}

void CorvApp::showWindow()
{
    if (!m_window) {
        // Asked before the window exists (a second start during start-up):
        // shown at the window-ready step, background or not.
        m_showRequested = true;
        return;
    }
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void CorvApp::closeWindow()
{
    if (m_trayHostShown) {
        hideWindow();
        return;
    }
    if (!m_minimiseExplained) {
        m_minimiseExplained = true;
        AppLogger::ui(QStringLiteral("no tray host shows the icon on this desktop: the close button minimises the "
                                     "window instead of hiding it, so it can be brought back"));
    }
    if (m_window)
        m_window->showMinimized();
}

void CorvApp::hideWindow()
{
    if (m_window)
        m_window->hide();
}

void CorvApp::exitApp()
{
    hideWindow();
    if (m_hooks.exitApp)
        m_hooks.exitApp();
}

bool CorvApp::backRequested()
{
    const Clock::TimePoint now = Clock::now();
    const bool second = m_lastBackRequest && now - *m_lastBackRequest <= kExitWindow;
    m_lastBackRequest = now;
    if (second) {
        exitApp();
        return true;
    }
    UiFeedback::instance().toast(QStringLiteral("Press again to exit"));
    return false;
}

QString CorvApp::lifecycleLine(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return QStringLiteral("App lifecycle: resumed (foreground)");
    case Qt::ApplicationInactive: return QStringLiteral("App lifecycle: inactive (may pause)");
    case Qt::ApplicationHidden: return QStringLiteral("App lifecycle: hidden");
    case Qt::ApplicationSuspended: return QStringLiteral("App lifecycle: paused (background)");
    }
    return detachedLine();
}

void CorvApp::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (m_lifecycleState == state)
        return;
    m_lifecycleState = state;
    AppLogger::ui(lifecycleLine(state));
    if (state != Qt::ApplicationActive)
        return;
    // The first activation is the start itself, which loads the user's data
    // anyway; every later one is a return to the foreground.
    if (m_wasInForeground)
        GlobalData::eventBus().fire(UserUpdate{});
    m_wasInForeground = true;
#ifdef Q_OS_MACOS
    // Clicking the dock icon activates the application: bring the window back.
    if (m_window && !m_window->isVisible())
        showWindow();
#endif
}

void CorvApp::applyFirstRunLocale(const QString& deviceLocaleName, CommonController* common)
{
    AppData& data = GlobalData::appData();
    if (!data.currentLocale.isEmpty())
        return;
    QString code = CommonController::canonicalLanguageCode(deviceLocaleName);
    if (code.isEmpty())
        code = QStringLiteral("en");
    data.currentLocale = code;
    GlobalData::save();
    if (common)
        common->initLocale();
}
