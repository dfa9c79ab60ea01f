// Starts the service simulator and the client offscreen with a private HOME,
// walks through the screens and states that exist, and writes
// <out>/<lang>/<NN>-<screen>-<state>.png and <out>/index.html.
//
//   corvane-screenshots --out DIR [--lang CODE[,CODE…]|all]
//   corvane-screenshots --check [--lang …]
//
// With --check it saves nothing: at every state it looks for texts that are
// cut or painted outside their box, prints each as "language · screen/state ·
// key: text problem", and exits with 1 when there is any.
#include "l10n/s.h"
#include "channel/clash_core_client.h"
#include "common/app_config.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "main/app_shell.h"
#include "main/guarded_application.h"
#include "model/global_data.h"
#include "platform/platform_backends.h"
#include "services/ui_feedback.h"
#include "ui/corv_app.h"

#include "app_against_sim.h"
#include "walker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace shots;

namespace {

const QStringList kLanguages = {"en", "af", "ar", "de", "el", "es", "fa", "fr",
                                "hi", "id", "it", "ja", "ko", "ms", "pt", "ru"};

void walkMainPage(Walker& w, const QString& lang)
{
    closeRewardDialog(w); // the simulator grants the day's free time at start
    auto* common = ServiceLocator::find<CommonController>();
    QQuickItem* sideBar = w.item("sideBar");
    const auto setExpanded = [&](bool expanded) {
        if (sideBar)
            sideBar->setProperty("minimised", !expanded);
    };

    common->toPage(QStringLiteral("home"));
    setExpanded(false);
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("collapsed"));
    setExpanded(true);
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("expanded"));

    const QList<std::pair<QString, QString>> entries = {{"home", "home"},
                                                        {"account", "my-account"},
                                                        {"share", "refer-friends"},
                                                        {"msg", "messages"},
                                                        {"setting", "settings"}};
    for (const auto& [page, label] : entries) {
        common->toPage(page);
        w.shoot(lang, QStringLiteral("sidebar"), label + QStringLiteral("-selected"));
    }
    setExpanded(false);
    common->toPage(QStringLiteral("home"));

    UiFeedback::instance().toast(QStringLiteral("Press again to exit"));
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("toast"));
    settle(2300);
    UiFeedback::instance().showLoading();
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("loading"));
    UiFeedback::instance().hideLoading();
    UiFeedback::instance().showRewardDialog(24LL * 3600 * 1000);
    w.shoot(lang, QStringLiteral("dialog"), QStringLiteral("free-vip"));
    closeRewardDialog(w);

    UpdateDialogRequest update;
    update.title = S::text("newVersionAvailable") + QStringLiteral(" v1.1.0");
    update.content = QStringLiteral("Faster connects and a clearer node list.");
    update.updateText = S::text("update");
    UiFeedback::instance().showUpdateDialog(update);
    w.shoot(lang, QStringLiteral("dialog"), QStringLiteral("update"));
    UiFeedback::instance().dismissUpdateDialog();
    settle(300);
}

void walkHome(Walker& w, const QString& lang, simtest::Sim& sim)
{
    auto* nodes = ServiceLocator::find<NodeController>();
    ServiceLocator::find<CommonController>()->toPage(QStringLiteral("home"));
    w.shoot(lang, QStringLiteral("home"), QStringLiteral("disconnected"));

    // The first country with more than one node, opened.
    const auto& sections = nodes->sectionList();
    for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
        if (sections[static_cast<size_t>(i)].nodes.size() >= 2) {
            nodes->sectionModel()->setExpanded(i, true);
            w.shoot(lang, QStringLiteral("home"), QStringLiteral("section-expanded"));
            nodes->sectionModel()->setExpanded(i, false);
            break;
        }
    }

    UiFeedback::instance().showPremiumDialog();
    w.shoot(lang, QStringLiteral("dialog"), QStringLiteral("premium"));
    if (QQuickItem* host = w.item("feedbackHost"))
        if (QObject* dialog = host->property("premiumDialog").value<QObject*>())
            QMetaObject::invokeMethod(dialog, "close");
    settle(300);

    // The node's configuration is held back a while, so the connecting
    // state is seen once its colour and label have settled.
    sim.ctl("POST", QStringLiteral("faults"), {{"path", "/vpn/node/config/v5"}, {"delayMs", 2500}, {"count", 1}});
    nodes->startOrStop();
    w.shoot(lang, QStringLiteral("home"), QStringLiteral("connecting"), 1000);
    waitFor([&] { return nodes->vpnStatus() == ClashCoreStatus::connected; }, 30000);
    sim.ctl("POST", QStringLiteral("faults/clear"));
    settle(2500); // a speed reading or two
    w.shoot(lang, QStringLiteral("home"), QStringLiteral("connected"));
    nodes->startOrStop();
    waitFor([&] { return nodes->vpnStatus() != ClashCoreStatus::connected; }, 30000);
    settle(600);
}

void walkSettings(Walker& w, const QString& lang)
{
    ServiceLocator::find<CommonController>()->toPage(QStringLiteral("setting"));
    settle(300);
    QQuickItem* navigator = w.item("settingNavigator");
    if (!navigator)
        return;
    const auto push = [&](const char* route, const QVariantMap& args = {}) { pushRoute(navigator, route, args); };
    const auto back = [&] { shots::back(navigator); };

    w.shoot(lang, QStringLiteral("settings"), QStringLiteral("top"));
    if (QQuickItem* list = w.item("settingList")) {
        list->setProperty("contentY", list->property("contentHeight").toDouble() - list->height());
        w.shoot(lang, QStringLiteral("settings"), QStringLiteral("about"));
        list->setProperty("contentY", 0);
    }
    push("/language");
    w.shoot(lang, QStringLiteral("language"), QStringLiteral("list"));
    back();
    push("/protocol");
    w.shoot(lang, QStringLiteral("protocol"), QStringLiteral("list"));
    back();
    auto* nodes = ServiceLocator::find<NodeController>();
    const int mode = nodes->bypasserType();
    nodes->setBypasserType(1);
    push("/bypasser");
    w.shoot(lang, QStringLiteral("split-tunneling"), QStringLiteral("direct"));
    const QVariantMap direct{{QStringLiteral("routeArguments"), QVariantMap{{QStringLiteral("type"), 1}}}};
    push("/addRule", direct);
    w.shoot(lang, QStringLiteral("rule-list"), QStringLiteral("direct"));
    back();
    push("/addWebsite", direct);
    w.shoot(lang, QStringLiteral("websites"), QStringLiteral("direct"));
    back();
    back();
    nodes->setBypasserType(mode);
    settle(300);
}

void writeIndex(const QString& out, const QMap<QString, QList<Shot>>& shots)
{
    QFile html(out + QStringLiteral("/index.html"));
    if (!html.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QString page =
        QStringLiteral("<!doctype html><meta charset=utf-8><title>Corvane screens</title>"
                       "<style>body{font-family:sans-serif;background:#eef0f3;margin:20px}"
                       "h2{margin:28px 0 10px}figure{display:inline-block;margin:8px;vertical-align:top}"
                       "img{width:250px;border:1px solid #ccd;background:#fff}figcaption{font-size:12px;color:#445;"
                       "max-width:250px}</style><h1>Corvane screens</h1>\n");
    for (auto it = shots.begin(); it != shots.end(); ++it) {
        page += QStringLiteral("<h2>%1</h2>\n").arg(it.key());
        for (const Shot& shot : it.value())
            page += QStringLiteral("<figure><a href=\"%1\"><img src=\"%1\" loading=lazy></a>"
                                   "<figcaption>%2</figcaption></figure>\n")
                        .arg(shot.file, shot.caption.toHtmlEscaped());
    }
    html.write(page.toUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    QString out = QStringLiteral("build/screenshots");
    QString lang = QStringLiteral("en");
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const QString key = QString::fromLocal8Bit(argv[i]);
        if (key == QLatin1String("--check")) {
            check = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (key == QLatin1String("--out"))
            out = value;
        else if (key == QLatin1String("--lang"))
            lang = value;
    }
    const QStringList languages = lang == QLatin1String("all") ? kLanguages : lang.split(u',', Qt::SkipEmptyParts);
    if (languages.isEmpty()) {
        std::fprintf(stderr, "screenshots: no language given\n");
        return 2;
    }
    for (const QString& code : languages) {
        if (!kLanguages.contains(code)) {
            std::fprintf(stderr, "screenshots: unknown language %s (one of %s, or all)\n", qPrintable(code),
                         qPrintable(kLanguages.join(u' ')));
            return 2;
        }
    }

    // Nothing of the user's own is read or written.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");

    GuardedApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    QTemporaryDir simState;
    std::unique_ptr<simtest::Sim> sim;
    if (!simtest::startAppAgainstSim(sim, simState.path())) {
        std::fprintf(stderr, "screenshots: the service simulator did not start\n");
        return 1;
    }
    // Connecting applies the system proxy through the stand-in tool.
    qputenv("FAKE_NETWORKSETUP_STATE", (simState.path() + QStringLiteral("/networksetup")).toLocal8Bit());
    AppConfig config = AppConfig::get();
    config.proxyToolPath = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/networksetup");
    config.helperSocketPath = simState.path() + QStringLiteral("/no-helper.sock");
    AppConfig::setForTesting(config);
    installPlatformBackends();
    GlobalData::instance().init();
    QCoro::waitFor(ClashCoreClient::instance().initBinary());
    GlobalData::appData().currentLocale = languages.first();

    AppShell::Options options = AppShell::defaultOptions();
    options.exitApp = [] {};
    AppShell shell(options);
    if (!shell.start())
        return 1;
    QQuickWindow* window = shell.window();
    if (!waitFor([&] { return CorvApp::instance().ready() && window->isVisible(); }, 20000)) {
        std::fprintf(stderr, "screenshots: the main page did not come up\n");
        return 1;
    }
    settle(1500); // the guest sign-in and the first data

    if (!check)
        QDir().mkpath(out);
    Walker walker(window, QDir(out).absolutePath(), check ? Walker::Mode::clipCheck : Walker::Mode::pictures);
    for (const QString& code : languages) {
        ServiceLocator::find<CommonController>()->setLocale(code);
        walker.resetCounter();
        walkMainPage(walker, code);
        walkHome(walker, code, *sim);
        walkSettings(walker, code);
        walkSignIn(walker, code, *sim);
        walkShareAndMessages(walker, code, *sim);
        walkAccount(walker, code, *sim);
    }
    if (check) {
        for (const QString& finding : walker.findings())
            std::printf("%s\n", qPrintable(finding));
        std::printf("clip check: %lld finding(s) in %s\n", static_cast<long long>(walker.findings().size()),
                    qPrintable(languages.join(u' ')));
    } else {
        writeIndex(QDir(out).absolutePath(), walker.shots());
        std::printf("screenshots: %s/index.html\n", qPrintable(QDir(out).absolutePath()));
    }

    ServiceLocator::closeAll();
    ServiceLocator::destroyAll();
    return check && !walker.findings().isEmpty() ? 1 : 0;
}
