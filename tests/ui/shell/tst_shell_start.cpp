// A registration of the services that fails part-way still brings up the
// main page, with the failure in the log and the controllers registered.
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "main/app_shell.h"
#include "main/guarded_application.h"
#include "model/global_data.h"
#include "platform/platform_backends.h"
#include "services/config_transformer_service.h"
#include "services/node_ping_service.h"
#include "services/system_proxy_service.h"
#include "ui/corv_app.h"

#include "app_against_sim.h"
#include "app_log_text.h"
#include "quick_find.h"
#include "test_main.h"

#include <QtTest>

// The category bears the offscreen platform's own name, so a warning sent through it reaches the
// application logger as a windowing-layer message.
Q_LOGGING_CATEGORY(lcOffscreen, "qt.qpa.offscreen")

class TstShellStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    // Held by pointer so the test can drop the simulator at its end, after the services are
    // closed.
    std::unique_ptr<simtest::Sim> m_sim;

private slots:
    void failingServicesStillBringTheMainPage()
    {
        // The app's stored state goes under the temporary folder, which is removed with the test
        // object.
        QVERIFY(simtest::startAppAgainstSim(m_sim, m_state.path()));
        installPlatformBackends();
        GlobalData::instance().init();
        GlobalData::appData().currentLocale = QStringLiteral("en");

        AppShell::Options options = AppShell::defaultOptions();
        // A no-op stands in for the default exit action during the test.
        options.exitApp = [] {};
        // The first service registers, the second one fails.
        options.initServices = [] {
            ServiceLocator::put(std::make_unique<ConfigTransformerService>());
            // Throwing after the first put leaves the locator half filled; the checks below expect
            // exactly that one service from this callback.
            throw std::runtime_error("ping service could not start");
        };
        AppShell shell(options);
        // start() still succeeds although initServices threw.
        QVERIFY(shell.start());
        // The page appears asynchronously, so the item lookup is polled for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(corvane_test::findItem(shell.window(), "mainPage"), 20000);
        QVERIFY(shell.window()->isVisible());

        QVERIFY(ServiceLocator::find<ConfigTransformerService>());
        // The callback threw before any further put, so neither of these services exists.
        QVERIFY(!ServiceLocator::find<NodePingService>());
        QVERIFY(!ServiceLocator::find<SystemProxyService>());
        // The controllers are present although initServices failed, so their registration does not
        // depend on that callback.
        for (QObject* controller : std::initializer_list<QObject*>{ServiceLocator::find<UserController>(),
                                                                   ServiceLocator::find<NodeController>(),
                                                                   ServiceLocator::find<CommonController>()})
            QVERIFY(controller);
        const QByteArray log = readAppLog();
        QVERIFY(log.contains("initServices failed; bringing up UI anyway"));
        QVERIFY(log.contains("ping service could not start"));

        // Services are closed before the simulator is dropped.
        ServiceLocator::closeAll();
        m_sim.reset();
    }

    void platformErrorsAndEscapedExceptionsAreLogged()
    {
        AppLogger::install(); // as the program does; QtTest's handler still sees every line
        // A windowing-layer complaint nobody handled.
        qCWarning(lcOffscreen) << "surface lost";
        // The logger writes messages of the platform category with this prefix.
        QVERIFY(readAppLog().contains("PlatformDispatcher error: surface lost"));

        // An exception out of an event handler is logged; the process goes on.
        struct Thrower : QObject
        {
            bool event(QEvent* e) override
            {
                // Only the User event throws; every other event goes to the base class as usual.
                if (e->type() == QEvent::User)
                    throw std::runtime_error("handler broke");
                return QObject::event(e);
            }
        } thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        // The throw happens during this delivery; the test goes on to the log check, so the
        // application catches and logs it.
        QCoreApplication::processEvents();
        QVERIFY(readAppLog().contains("Unhandled exception: handler broke"));
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstShellStart)
#include "tst_shell_start.moc"
