#include "main/app_main.h"

#include "channel/clash_core_client.h"
#include "channel/clashrust_ffi.h"
#include "channel/core_observability.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/owner_only.h"
#include "common/service_locator.h"
#include "main/app_shell.h"
#include "main/init_services.h"
#include "main/shutdown_signals.h"
#include "main/single_instance.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "platform/platform_backends.h"
#include "services/ui_feedback.h"
#include "ui/corv_app.h"
#include "ui/qr_image_provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <algorithm>
#include <qcoro/qcoroqml.h>

#include <cstdio>

namespace {

void prepareRuntimeDir()
{
    const QString dir = ClashCoreConst::runtimeDir();
    if (!ClashCoreConst::hasAppSupportPath())
        ClashCoreConst::setAppSupportPath(dir);
    // The log does not exist yet; the log's own init reports the same folder.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "Corvane: cannot create the runtime folder %s\n", qPrintable(dir));
        return;
    }
    // Earlier versions left the folder and its files readable by everyone.
    for (const QString& problem : owner_only::restrictTree(dir))
        std::fprintf(stderr, "Corvane: %s\n", qPrintable(problem));
}

void onQuit()
{
    // SIGTERM, SIGINT or the tray's Exit: leave no proxy pointing at the core.
    QCoro::waitFor(exitApp());
    // A change made just before the end would otherwise be lost with the timer.
    GlobalData::instance().flushPendingSave();
    ServiceLocator::closeAll();
    AppLogger::ui(CorvApp::detachedLine());
    AppLogger::info(QStringLiteral("app exit"));
}

} // namespace

void prepareQmlEngine(QQmlEngine& engine)
{
    // Where the Corvane module sits in the resources (not a default import
    // path before Qt 6.5).
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QrImageProvider::kProviderId, new QrImageProvider());
    // A screen awaits an operation's QmlTask with .then(); QCoro registers
    // that type once per process.
    // The bundled fonts too, once: Inter for text, Material Icons for icons.
    static const bool registeredOnce = [] {
        QCoro::Qml::registerTypes();
        // Fonts need a GUI application; a test of bindings alone has none.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return true;
        for (const char* font :
             {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "MaterialIcons-Regular.ttf"}) {
            const QString path = QStringLiteral(":/qt/qml/Corvane/fonts/") + QLatin1String(font);
            if (QFontDatabase::addApplicationFont(path) < 0)
                AppLogger::ui(QStringLiteral("bundled font missing: ") + path, AppLogLevel::warn);
        }
        return true;
    }();
    Q_UNUSED(registeredOnce);
}

extern "C" int corvane_app_main(int argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    auto* app = QCoreApplication::instance();
    if (!app) {
        std::fprintf(stderr, "Corvane: corvane_app_main needs an application object\n");
        return 1;
    }

    // First, so a termination request during start-up still ends cleanly.
    shutdown_signals::install(app);
    QObject::connect(app, &QCoreApplication::aboutToQuit, &onQuit);

    // Before anything is written: the runtime folder, the log, the
    // preferences and every file a service writes hold the user's token,
    // node configuration or proxy settings, and are the user's alone.
    owner_only::restrictNewFiles();
    prepareRuntimeDir();
    // A second start hands over to the running client and ends here. It
    // never takes a socket someone listens on: two clients on one profile
    // would fight over the core, the system proxy and the stored state.
    SingleInstance singleInstance(SingleInstance::socketPath(ClashCoreConst::runtimeDir()));
    const SingleInstance::HandOver handOver = singleInstance.handOverToRunning();
    if (handOver == SingleInstance::HandOver::handedOver)
        return 0;
    SingleInstance::Listening listening = SingleInstance::Listening::taken;
    if (handOver == SingleInstance::HandOver::noneRunning) {
        // At once, so a start close behind this one finds it.
        listening = singleInstance.listen([] {
            AppLogger::ui(QStringLiteral("a second start asked for the window"));
            CorvApp::instance().showWindow();
        });
    }
    if (listening == SingleInstance::Listening::taken) {
        std::fprintf(stderr, "Corvane: %s\n", qPrintable(SingleInstance::notStartedLine(handOver)));
        return 1;
    }
    const bool guarded = listening == SingleInstance::Listening::listening;

    AppLogger::init();
    AppLogger::install();
    AppLogger::info(QStringLiteral("app start"));
    if (!guarded)
        AppLogger::ui(QStringLiteral("a second start will open a second window"), AppLogLevel::warn);

    CoreObservability::setAppLogSink([](const QString& line) { AppLogger::core(line, AppLogLevel::info); });

    try {
        installPlatformBackends();
        initJsonConverters();
        GlobalData::instance().init();
        QCoro::waitFor(ClashCoreClient::instance().initBinary());
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("Unhandled exception: ") + AppLogger::describe(e));
    }

    const QStringList candidates = ClashrustFfi::candidateLibraryPaths();
    if (std::none_of(candidates.begin(), candidates.end(), [](const QString& p) { return QFile::exists(p); }))
        AppLogger::core(QStringLiteral("clashrust FFI library not found near executable; connect will surface the "
                                       "error if it stays missing."),
                        AppLogLevel::warn);

    AppShell shell;
    shell.start();
    const int rc = app->exec();
    ServiceLocator::destroyAll();
    return rc;
}
