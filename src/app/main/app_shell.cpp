#include "main/app_shell.h"

#include "common/app_logger.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "main/app_main.h"
#include "main/init_services.h"
#include "ui/corv_app.h"
#include "ui/system_tray.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

// The offscreen platform (tests, screenshots, a machine without a display)
// has no GPU surface; Qt Quick's software renderer draws there instead.
void preferSoftwareWhereNoGpu()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace

AppShell::Options AppShell::defaultOptions()
{
    Options options;
    options.initServices = &initServices;
    options.exitApp = [] { QCoro::connect(exitApp(), qApp, [] { QCoreApplication::exit(0); }); };
    options.deviceLocale = QLocale::system().name();
    return options;
}

AppShell::AppShell(Options options)
    : m_options(std::move(options))
    , m_engine((preferSoftwareWhereNoGpu(), std::make_unique<QQmlApplicationEngine>()))
{
    prepareQmlEngine(*m_engine);
    // QML errors and warnings go to the log; the console still shows them.
    m_engine->setOutputWarningsToStandardError(false);
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& w : warnings) {
            AppLogger::error(w.toString());
            std::fprintf(stderr, "%s\n", qPrintable(w.toString()));
        }
    });
}

AppShell::~AppShell()
{
    // The tray's menu and the window go before the application object.
    m_tray.reset();
    m_engine.reset();
}

QQuickWindow* AppShell::window() const
{
    const auto roots = m_engine->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

bool AppShell::start()
{
    CorvApp& app = CorvApp::instance();
    const Options options = m_options;
    app.setHooks({[options] {
                      initAppWiring(options.initServices);
                      CorvApp::applyFirstRunLocale(options.deviceLocale, ServiceLocator::find<CommonController>());
                  },
                  options.exitApp});

    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
    QQuickWindow* root = window();
    if (!root) {
        AppLogger::ui(QStringLiteral("main window could not be created"), AppLogLevel::error);
        return false;
    }
    app.attachWindow(root);
    // The tray comes with the first build after the controllers are ready.
    QObject::connect(&app, &CorvApp::readyChanged, m_engine.get(), [this, &app] {
        if (!m_tray && app.ready())
            m_tray = std::make_unique<SystemTray>(app);
    });
    app.initState();
    return true;
}
