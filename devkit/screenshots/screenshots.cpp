// Starts the service simulator and the client offscreen with a private HOME,
// walks through the screens and states that exist, and writes
// <out>/<lang>/<NN>-<screen>-<state>.png and <out>/index.html.
//
//   corvane-screenshots --out DIR [--lang CODE[,CODE…]|all] [--walk NAME[,NAME…]]
//   corvane-screenshots --check [--lang …] [--walk …]
//
// With --check it saves nothing: at every state it looks for texts that are
// cut or painted outside their box, prints each as "language · screen/state ·
// key: text problem", and exits with 1 when there is any.
//
// Every state is checked before its picture: one that does not come (the
// connection never connects, a page never shows) ends the run with exit
// status 3, after the state's name, what was missing and the end of the
// client's logs, which go with the temporary HOME.
//
// --walk picks walks by name (main, home, settings, sign-in, share-messages,
// account; all by default). --sim-fault JSON hands the simulator a fault
// before the client starts ({"path", "count", "status", "delayMs", …}, as
// its faults control takes them), to see a walk meet a failing service.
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
#include "free_port.h"
#include "test_main.h"
#include "walker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace shots;

namespace {

const QStringList kLanguages = {"en", "af", "ar", "de", "el", "es", "fa", "fr",
                                "hi", "id", "it", "ja", "ko", "ms", "pt", "ru"};

// Exit status of a run that met a state it could not reach.
constexpr int kStateNotReachedExit = 3;

// Long enough for the connecting state to be checked after its label has
// settled, on a loaded machine too.
constexpr int kConfigHoldBackMs = 4000;

// The simulator grants a day's free time at each first sign-in of the day,
// and the client shows it in a dialog a moment later, whenever that is: it
// would land on some later picture. The grant's own picture is staged.
void holdBackFreeTime(simtest::Sim& sim)
{
    sim.ctl("POST", QStringLiteral("faults"),
            {{"path", "/v1/user/get_free_time"}, {"data", {{"quantity", 0}, {"time", 0}}}, {"count", 1000}});
}

// The page each main page's sidebar entry shows.
const QMap<QString, const char*> kPageItems = {{"home", "homePage"},
                                               {"account", "accountPage"},
                                               {"share", "sharePage"},
                                               {"msg", "msgPage"},
                                               {"setting", "settingPage"}};

QString statusName(ClashCoreStatus status)
{
    return QString::fromLatin1(QMetaEnum::fromType<ClashCoreStatus>().valueToKey(static_cast<int>(status)));
}

// The connection has `status` and the connect button, its label faded in,
// says `labelKey`'s text in the current language.
Expect connection(const Walker& w, std::function<bool(ClashCoreStatus)> status, const QString& statusWanted,
                  const char* labelKey)
{
    return [&w, status = std::move(status), statusWanted, labelKey] {
        const ClashCoreStatus now = ServiceLocator::find<NodeController>()->vpnStatus();
        if (!status(now))
            return QStringLiteral("the connection is %1, expected %2").arg(statusName(now), statusWanted);
        QQuickItem* label = w.visibleItem("vpnStatusLabel");
        const QString wanted = S::text(labelKey);
        if (!label || label->property("text").toString() != wanted)
            return QStringLiteral("the connect button says %1, expected %2")
                .arg(describe(label ? label->property("text") : QVariant()), describe(wanted));
        if (label->opacity() < 1.0)
            return QStringLiteral("the connect button's label is still fading in");
        return QString();
    };
}

bool idle(ClashCoreStatus s)
{
    return s == ClashCoreStatus::none || s == ClashCoreStatus::disconnected;
}

void walkMainPage(Walker& w, const QString& lang)
{
    closeRewardDialog(w);
    auto* common = ServiceLocator::find<CommonController>();
    QQuickItem* sideBar = w.requireItem(lang, "sideBar");
    const auto setExpanded = [&](bool expanded) { sideBar->setProperty("minimised", !expanded); };
    const auto sideBarIs = [&](bool expanded) {
        return holds([=] { return sideBar->property("minimised").toBool() == !expanded; },
                     expanded ? QStringLiteral("the sidebar is not expanded")
                              : QStringLiteral("the sidebar is not collapsed"));
    };

    common->toPage(QStringLiteral("home"));
    setExpanded(false);
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("collapsed"),
            allOf({w.pageShown("homePage"), sideBarIs(false)}));
    setExpanded(true);
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("expanded"),
            allOf({w.pageShown("homePage"), sideBarIs(true)}));

    const QList<std::pair<QString, QString>> entries = {{"home", "home"},
                                                        {"account", "my-account"},
                                                        {"share", "refer-friends"},
                                                        {"msg", "messages"},
                                                        {"setting", "settings"}};
    for (const auto& [page, label] : entries) {
        common->toPage(page);
        w.shoot(lang, QStringLiteral("sidebar"), label + QStringLiteral("-selected"),
                allOf({w.pageShown(kPageItems.value(page)), sideBarIs(true)}));
    }
    setExpanded(false);
    common->toPage(QStringLiteral("home"));

    const QString toast = QStringLiteral("Press again to exit");
    UiFeedback::instance().toast(toast);
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("toast"), w.toastShows(toast));
    w.require(lang, QStringLiteral("main/toast gone"),
              holds([&] { return !w.item("toast")->property("showing").toBool(); }, QStringLiteral("the toast stays")));
    UiFeedback::instance().showLoading();
    w.shoot(lang, QStringLiteral("main"), QStringLiteral("loading"),
            holds([&] { return w.visibleItem("loadingOverlay") != nullptr; },
                  QStringLiteral("the loading indicator is not shown")));
    UiFeedback::instance().hideLoading();
    UiFeedback::instance().showRewardDialog(24LL * 3600 * 1000);
    w.shoot(lang, QStringLiteral("dialog"), QStringLiteral("free-vip"),
            Walker::popupOpen(hostDialog(w, "rewardDialog"), QStringLiteral("reward dialog")));
    closeRewardDialog(w);

    UpdateDialogRequest update;
    update.title = S::text("newVersionAvailable") + QStringLiteral(" v1.1.0");
    update.content = QStringLiteral("Faster connects and a clearer node list.");
    update.updateText = S::text("update");
    UiFeedback::instance().showUpdateDialog(update);
    w.shoot(lang, QStringLiteral("dialog"), QStringLiteral("update"),
            Walker::popupOpen(hostDialog(w, "updateDialog"), QStringLiteral("update dialog")));
    UiFeedback::instance().dismissUpdateDialog();
    w.require(lang, QStringLiteral("dialog/update closed"),
              holds([&] { return !hostDialog(w, "updateDialog")()->property("visible").toBool(); },
                    QStringLiteral("the update dialog stays")));
}

void walkHome(Walker& w, const QString& lang, simtest::Sim& sim)
{
    auto* nodes = ServiceLocator::find<NodeController>();
    ServiceLocator::find<CommonController>()->toPage(QStringLiteral("home"));
    const Expect disconnected = connection(w, idle, QStringLiteral("disconnected"), "startConnect");
    w.shoot(lang, QStringLiteral("home"), QStringLiteral("disconnected"),
            allOf({w.pageShown("homePage"), disconnected}));

    // The first country with more than one node, opened.
    const auto& sections = nodes->sectionList();
    for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
        if (sections[static_cast<size_t>(i)].nodes.size() >= 2) {
            VpnNodeSectionModel* model = nodes->sectionModel();
            model->setExpanded(i, true);
            w.shoot(lang, QStringLiteral("home"), QStringLiteral("section-expanded"),
                    holds([=] { return model->data(model->index(i), VpnNodeSectionModel::ExpandRole).toBool(); },
                          QStringLiteral("the section did not open")));
            model->setExpanded(i, false);
            break;
        }
    }

    UiFeedback::instance().showPremiumDialog();
    w.shoot(lang, QStringLiteral("dialog"), QStringLiteral("premium"),
            Walker::popupOpen(hostDialog(w, "premiumDialog"), QStringLiteral("premium dialog")));
    closePopup(hostDialog(w, "premiumDialog")());

    // The node's configuration is held back a while, so the connecting
    // state is seen once its colour and label have settled.
    sim.ctl("POST", QStringLiteral("faults"),
            {{"path", "/vpn/node/config/v5"}, {"delayMs", kConfigHoldBackMs}, {"count", 1}});
    nodes->startOrStop();
    w.shoot(lang, QStringLiteral("home"), QStringLiteral("connecting"),
            connection(
                w, [](ClashCoreStatus s) { return s == ClashCoreStatus::connecting; }, QStringLiteral("connecting"),
                "connecting"),
            1000);
    const Expect connected = connection(
        w, [](ClashCoreStatus s) { return s == ClashCoreStatus::connected; }, QStringLiteral("connected"),
        "stopConnect");
    // A speed reading or two before the picture.
    w.shoot(lang, QStringLiteral("home"), QStringLiteral("connected"), connected, 2500);
    nodes->startOrStop();
    // Fully stopped, ports given back, before anything connects again.
    w.require(lang, QStringLiteral("home/stopped"), disconnected);
}

void walkSettings(Walker& w, const QString& lang)
{
    ServiceLocator::find<CommonController>()->toPage(QStringLiteral("setting"));
    QQuickItem* navigator = w.requireItem(lang, "settingNavigator");
    const auto push = [&](const char* route, const QVariantMap& args = {}) { pushRoute(navigator, route, args); };
    const auto back = [&] { shots::back(navigator); };

    w.shoot(lang, QStringLiteral("settings"), QStringLiteral("top"), w.pageShown("settingPage"));
    QQuickItem* list = w.requireItem(lang, "settingList");
    const qreal end = list->property("contentHeight").toDouble() - list->height();
    list->setProperty("contentY", end);
    w.shoot(lang, QStringLiteral("settings"), QStringLiteral("about"),
            holds([=] { return qAbs(list->property("contentY").toDouble() - end) < 1; },
                  QStringLiteral("the settings list is not at its end")));
    list->setProperty("contentY", 0);
    push("/language");
    w.shoot(lang, QStringLiteral("language"), QStringLiteral("list"), w.pageShown("languagePage"));
    back();
    push("/protocol");
    w.shoot(lang, QStringLiteral("protocol"), QStringLiteral("list"), w.pageShown("protocolPage"));
    back();
    auto* nodes = ServiceLocator::find<NodeController>();
    const int mode = nodes->bypasserType();
    nodes->setBypasserType(1);
    push("/bypasser");
    w.shoot(lang, QStringLiteral("split-tunneling"), QStringLiteral("direct"), w.pageShown("bypasserPage"));
    const QVariantMap direct{{QStringLiteral("routeArguments"), QVariantMap{{QStringLiteral("type"), 1}}}};
    push("/addRule", direct);
    w.shoot(lang, QStringLiteral("rule-list"), QStringLiteral("direct"), w.pageShown("addRulePage"));
    back();
    push("/addWebsite", direct);
    w.shoot(lang, QStringLiteral("websites"), QStringLiteral("direct"), w.pageShown("addWebsitePage"));
    back();
    back();
    nodes->setBypasserType(mode);
    w.require(lang, QStringLiteral("settings/back on top"), w.pageShown("settingPage"));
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
    QString walks = QStringLiteral("all");
    QString simFault;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const QString key = QString::fromLocal8Bit(argv[i]);
        if (key == QLatin1String("--check")) {
            check = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "screenshots: %s needs a value\n", qPrintable(key));
            return 2;
        }
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (key == QLatin1String("--out"))
            out = value;
        else if (key == QLatin1String("--lang"))
            lang = value;
        else if (key == QLatin1String("--walk"))
            walks = value;
        else if (key == QLatin1String("--sim-fault"))
            simFault = value;
        else {
            std::fprintf(stderr, "screenshots: unknown option %s\n", qPrintable(key));
            return 2;
        }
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
    const QStringList walkNames = {"main", "home", "settings", "sign-in", "share-messages", "account"};
    const QStringList chosenWalks = walks == QLatin1String("all") ? walkNames : walks.split(u',', Qt::SkipEmptyParts);
    for (const QString& name : chosenWalks) {
        if (!walkNames.contains(name)) {
            std::fprintf(stderr, "screenshots: unknown walk %s (one of %s, or all)\n", qPrintable(name),
                         qPrintable(walkNames.join(u' ')));
            return 2;
        }
    }
    Json fault;
    if (!simFault.isEmpty()) {
        fault = Json::parse(simFault.toStdString(), nullptr, false);
        if (!fault.is_object()) {
            std::fprintf(stderr, "screenshots: --sim-fault takes a JSON object\n");
            return 2;
        }
    }

    // Nothing of the user's own is read or written.
    corvane_test::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");

    GuardedApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    QTemporaryDir simState;
    std::unique_ptr<simtest::Sim> sim;
    // The core's controller and local proxy get free ports: the defaults may
    // be held by another client (a second walk beside this one, a test).
    if (!simtest::startAppAgainstSim(sim, simState.path(), freePort())) {
        std::fprintf(stderr, "screenshots: the service simulator did not start\n");
        return 1;
    }
    holdBackFreeTime(*sim);
    if (!fault.is_null() && sim->ctl("POST", QStringLiteral("faults"), fault).code() != 0) {
        std::fprintf(stderr, "screenshots: the simulator refused the fault %s\n", qPrintable(simFault));
        return 2;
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
    GlobalData::appData().proxyPort = QString::number(freePort());

    AppShell::Options options = AppShell::defaultOptions();
    options.exitApp = [] {};
    AppShell shell(options);
    if (!shell.start())
        return 1;
    QQuickWindow* window = shell.window();
    if (!waitFor([&] { return CorvApp::instance().ready() && window->isVisible(); }, kStateDeadlineMs)) {
        std::fprintf(stderr, "screenshots: the main page did not come up\n");
        corvane_test::printLogTailsOnFailure(1);
        return kStateNotReachedExit;
    }
    settle(1500); // the guest sign-in and the first data

    if (!check)
        QDir().mkpath(out);
    Walker walker(window, QDir(out).absolutePath(), check ? Walker::Mode::clipCheck : Walker::Mode::pictures);
    int status = 0;
    try {
        for (const QString& code : languages) {
            ServiceLocator::find<CommonController>()->setLocale(code);
            walker.resetCounter();
            if (chosenWalks.contains(QLatin1String("main")))
                walkMainPage(walker, code);
            if (chosenWalks.contains(QLatin1String("home")))
                walkHome(walker, code, *sim);
            if (chosenWalks.contains(QLatin1String("settings")))
                walkSettings(walker, code);
            if (chosenWalks.contains(QLatin1String("sign-in")))
                walkSignIn(walker, code, *sim);
            if (chosenWalks.contains(QLatin1String("share-messages")))
                walkShareAndMessages(walker, code, *sim);
            if (chosenWalks.contains(QLatin1String("account"))) {
                holdBackFreeTime(*sim); // the walks before may have cleared the faults
                walkAccount(walker, code, *sim);
            }
        }
    } catch (const StepNotReached& e) {
        std::fprintf(stderr, "screenshots: %s\n", e.what());
        corvane_test::printLogTailsOnFailure(1);
        status = kStateNotReachedExit;
    }
    if (status == 0 && check) {
        for (const QString& finding : walker.findings())
            std::printf("%s\n", qPrintable(finding));
        std::printf("clip check: %lld finding(s) in %s\n", static_cast<long long>(walker.findings().size()),
                    qPrintable(languages.join(u' ')));
        if (!walker.findings().isEmpty())
            status = 1;
    } else if (status == 0) {
        writeIndex(QDir(out).absolutePath(), walker.shots());
        std::printf("screenshots: %s/index.html\n", qPrintable(QDir(out).absolutePath()));
    }

    ServiceLocator::closeAll();
    ServiceLocator::destroyAll();
    return status;
}
