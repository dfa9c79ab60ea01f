#include "main/app_main.h"

#include "channel/clash_core_client.h"
#include "channel/clashrust_ffi.h"
#include "channel/core_observability.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "main/init_services.h"
#include "main/shutdown_signals.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "platform/platform_backends.h"
#include "services/ui_feedback.h"
#include "ui/qr_image_provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <QQmlApplicationEngine>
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
    if (!QDir().mkpath(dir))
        std::fprintf(stderr, "Corvane: cannot create the runtime folder %s\n", qPrintable(dir));
}

void onQuit()
{
    // SIGTERM, SIGINT or the tray's Exit: leave no proxy pointing at the core.
    QCoro::waitFor(exitApp());
    // A change made just before the end would otherwise be lost with the timer.
    GlobalData::instance().flushPendingSave();
    ServiceLocator::closeAll();
    AppLogger::info(QStringLiteral("app exit"));
}

// Placeholder until the screens exist: the fixed-size main window.
constexpr char kPlaceholderWindow[] = R"(
import QtQuick
Window {
    width: 500; height: 700
    minimumWidth: 500; minimumHeight: 700
    maximumWidth: 500; maximumHeight: 700
    title: "Corvane"
    visible: true
}
)";

} // namespace

void prepareQmlEngine(QQmlEngine& engine)
{
    // Where the Corvane module sits in the resources (not a default import
    // path before Qt 6.5).
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QrImageProvider::kProviderId, new QrImageProvider());
    // A screen awaits an operation's QmlTask with .then(); QCoro registers
    // that type once per process.
    static const bool qmlTasksRegistered = [] {
        QCoro::Qml::registerTypes();
        return true;
    }();
    Q_UNUSED(qmlTasksRegistered);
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

    prepareRuntimeDir();
    AppLogger::init();
    AppLogger::install();
    AppLogger::info(QStringLiteral("app start"));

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

    initAppWiring();

    QQmlApplicationEngine engine;
    prepareQmlEngine(engine);
    engine.loadData(QByteArray(kPlaceholderWindow));
    if (engine.rootObjects().isEmpty())
        AppLogger::ui(QStringLiteral("main window could not be created"), AppLogLevel::error);
    else
        UiFeedback::instance().setHasScreen(true);

    const int rc = app->exec();
    ServiceLocator::destroyAll();
    return rc;
}
