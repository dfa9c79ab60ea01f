// The home screen's node list under load, offscreen with the software
// renderer: 1,000 nodes in 60 countries, every country expanded.
//
// - scrolling: the list moves by 12 px per frame; each frame is synced and
//   rendered (grabWindow) and timed;
// - latency update: every node's latency changes at once, then one frame;
// - memory: resident set with the list shown.
//
// Prints the median and the 99th percentile frame time.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "main/app_main.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "platform/platform_backends.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Builds 60 expanded sections of 16 or 17 nodes each, with ids running from 1 to 1,000 across
// them. Each section's header is a copy of its first node, and its bestPing is that node's ping,
// not the lowest ping in the section.
std::vector<VpnNodeSection> thousandNodes()
{
    // Indexed by the section number s, 0 to 59, so the table must hold at least 60 codes.
    static const char* codes[] = {"us", "de", "jp", "gb", "sg", "nl", "fr", "ca", "au", "br", "in", "kr",
                                  "se", "ch", "it", "es", "pl", "tr", "ae", "za", "mx", "ar", "cl", "no",
                                  "fi", "dk", "ie", "at", "be", "cz", "hu", "ro", "bg", "gr", "pt", "il",
                                  "sa", "eg", "ng", "ke", "th", "vn", "my", "id", "ph", "nz", "hk", "tw",
                                  "ua", "ru", "kz", "ge", "am", "rs", "hr", "si", "sk", "lt", "lv", "ee"};
    std::vector<VpnNodeSection> sections;
    qint64 id = 1;
    for (int s = 0; s < 60; ++s) {
        VpnNodeSection section;
        section.name = QStringLiteral("Country %1").arg(s);
        section.expand = true;
        const int count = s < 40 ? 17 : 16; // 40 × 17 + 20 × 16 = 1,000
        for (int n = 0; n < count; ++n) {
            VpnNode node;
            node.id = id++;
            node.name = QStringLiteral("Node %1-%2").arg(s).arg(n);
            node.area = QString::fromLatin1(codes[s]).toUpper();
            node.desc = QStringLiteral("City %1").arg(n);
            // Every fifth node in a section (n = 0, 5, 10, 15) gets level 3, and the rest get 0.
            node.level = n % 5 == 0 ? 3 : 0;
            // n is at most 16, so n × 37 never reaches 600 and the modulo never wraps. Pings are
            // 40 + 37 n, from 40 for n = 0 to 632 for n = 16.
            node.pingValue = 40 + (n * 37) % 600;
            section.nodes.push_back(node);
        }
        section.header = section.nodes.front();
        section.bestPing = section.header.pingValue;
        sections.push_back(std::move(section));
    }
    return sections;
}

// v is taken by value, so sorting leaves the caller's samples untouched. It picks the sample at
// the rounded rank p × (n − 1), clamped to the last index. With 600 samples and p = 0.99 the rank
// is 593.01 + 0.5, which truncates to index 593; with p = 0.5 it is index 300.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Reads the VmRSS line of /proc/self/status, which is given in kB, and turns it into MB. It
// returns 0 when the file cannot be opened or has no such line.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Only the value after "--frames" is read. A value below 10, or one atoi cannot parse (which
    // gives 0), becomes 10.
    int frames = 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--frames")
            frames = std::max(10, atoi(argv[i + 1]));

    QTemporaryDir home;
    // Anything the application stores under HOME goes into a directory that is removed when home
    // goes out of scope.
    qputenv("HOME", home.path().toLocal8Bit());
    // The platform has to be chosen before QGuiApplication is constructed, and the graphics API
    // before any QQuickWindow exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
    AppLogger::init();
    initJsonConverters();
    GlobalData::instance().init();
    AppConfig config;
    config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9"); // nothing answers: the list stays ours
    AppConfig::setForTesting(config);

    installPlatformBackends();
    // The controllers are registered before the QML component is created, and
    // ServiceLocator::destroyAll removes them at the end.
    ServiceLocator::put(std::make_unique<UserController>(false, UserPlatform::installed()));
    ServiceLocator::put(std::make_unique<CommonController>(nullptr));
    auto* nodes = ServiceLocator::put(std::make_unique<NodeController>(NodeController::Services{}));
    nodes->sectionModel()->setSections(thousandNodes());

    QQmlEngine engine;
    prepareQmlEngine(engine);
    QQmlComponent component(&engine);
    // A fixed window size means every run lays out the same visible rows.
    component.setData("import QtQuick\nimport Corvane\nWindow { width: 396; height: 700; visible: true\n"
                      "  HomePage { anchors.fill: parent } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // One round of events and one grab lay out and render the page once, so the first timed frame
    // is not also the first render.
    QCoreApplication::processEvents();
    window->grabWindow();
    // Depth-first search of the visual item tree for the item whose objectName is "nodeList".
    // std::function is needed because the lambda calls itself.
    const std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("nodeList"))
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child))
                return found;
        return nullptr;
    };
    QQuickItem* list = find(window->contentItem());
    if (!list) {
        std::fprintf(stderr, "bench: no node list\n");
        return 1;
    }
    std::printf("rows in the list: %d\n", list->property("count").toInt());

    std::vector<double> scroll;
    // range is how far contentY can move. fmod wraps y back to the top once it passes the end;
    // with a range of 5000, y = 5004 becomes 4. max(1.0, …) keeps the divisor positive when the
    // content fits in the window.
    const double range = list->property("contentHeight").toDouble() - list->height();
    double y = 0;
    for (int f = 0; f < frames; ++f) {
        y = std::fmod(y + 12, std::max(1.0, range));
        // Each sample covers setting contentY, handling the events that follow and a full software
        // render through grabWindow, in milliseconds.
        QElapsedTimer t;
        t.start();
        list->setProperty("contentY", y);
        QCoreApplication::processEvents();
        window->grabWindow();
        scroll.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("scrolling, frame time: median %.2f ms, p99 %.2f ms (%d frames)\n", percentile(scroll, 0.5),
                percentile(scroll, 0.99), frames);

    std::vector<double> update;
    for (int round = 0; round < 100; ++round) {
        std::vector<VpnNode> pinged;
        // shift moves each node's ping by 13 mod 700 from one round to the next, so every round
        // changes every value. For id 1, round 0 gives 31 and round 1 gives 44.
        const qint64 shift = round * 13;
        QElapsedTimer t;
        t.start();
        nodes->sectionModel()->refreshPings(
            [&](const VpnNode& n) { return std::optional<qint64>((n.id.value_or(0) * 31 + shift) % 700); });
        QCoreApplication::processEvents();
        window->grabWindow();
        update.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("every latency at once, frame time: median %.2f ms, p99 %.2f ms (100 updates)\n",
                percentile(update, 0.5), percentile(update, 0.99));
    std::printf("resident memory with the list shown: %.1f MB\n", residentMb());

    // The QML window is destroyed first, and the registered controllers after it.
    root.reset();
    ServiceLocator::destroyAll();
    return 0;
}
