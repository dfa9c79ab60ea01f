// Node controller rules that need no backend: sections, preferred nodes and
// the protocol check. The backend address is a closed loopback port, so the
// list load at construction fails quietly.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "controller/node_controller.h"
#include "model/global_data.h"

#include "test_main.h"

namespace {

// Builds a node from the given fields; the name is derived from the id, so id 4 is "node 4", and
// the type defaults to 0.
VpnNode makeNode(qint64 id, const QString& area, qint64 level, qint64 ping, qint64 type = 0)
{
    VpnNode n;
    n.id = id;
    n.area = area;
    n.level = level;
    n.pingValue = ping;
    n.type = type;
    n.name = QStringLiteral("node %1").arg(id);
    return n;
}

} // namespace

class TstNodeController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(AppLogger::init());
        AppConfig config;
        // Must be set before any NodeController is built, since construction starts the list load
        // against this address.
        config.serviceBaseUrl = "http://127.0.0.1:1";
        AppConfig::setForTesting(config);
    }

    void sectionsFollowFirstAppearance()
    {
        // The user level lives in shared global data that initSection reads, so the case sets it
        // before building the controller.
        GlobalData::appData().userData.level = 1;
        NodeController c(NodeController::Services{});
        // "us" and "US" fall into one section, as do "de" and "DE"; sections follow the order in
        // which an area first appears, giving US, DE, then auto.
        c.setNodeList({makeNode(1, "us", 0, 90), makeNode(2, "US", 0, 40), makeNode(3, "de", 0, 50),
                       makeNode(4, "DE", 3, 10), makeNode(5, "auto", 0, 10)});
        c.initSection();
        const auto& sections = c.sectionList();
        QCOMPARE(sections.size(), size_t(3));
        QCOMPARE(sections[0].name, QString("United States"));
        // Node 2 heads the US section because its ping of 40 beats node 1's 90.
        QCOMPARE(sections[0].header.id, std::optional<qint64>(2)); // faster, usable
        QCOMPARE(sections[0].nodes.size(), size_t(2));
        // Node 4 has the best DE ping, 10, but is level 3 while the user level is 1, so node 3
        // with ping 50 heads the section.
        QCOMPARE(sections[1].header.id, std::optional<qint64>(3)); // the premium one is not usable at level 1
        QCOMPARE(sections[2].name, QString("Auto Select"));
    }

    void premiumHeaderGivesWayForLowLevels()
    {
        GlobalData::appData().userData.level = 1;
        NodeController c(NodeController::Services{});
        c.setNodeList({makeNode(1, "jp", 3, 10), makeNode(2, "jp", 0, 300)});
        c.initSection();
        QCOMPARE(c.sectionList()[0].header.id, std::optional<qint64>(2));
        // bestPing is taken from the header node, 300, not from the section's lowest ping of 10.
        QCOMPARE(c.sectionList()[0].bestPing, qint64(300));

        // Raising the level and calling initSection again rebuilds the sections from the stored
        // list, and the faster premium node now takes the header.
        GlobalData::appData().userData.level = 2;
        c.initSection();
        QCOMPARE(c.sectionList()[0].header.id, std::optional<qint64>(1));
    }

    // With protocol type 0 the selected node 10 stays; with type 2 it is replaced by node 12 in
    // the same area, jp, rather than node 11 in us.
    void protocolCheckKeepsSelectionUsable_data()
    {
        QTest::addColumn<qint64>("selectedType");
        QTest::addColumn<qint64>("protocolType");
        QTest::addColumn<qint64>("expectedId");
        // List: 10 (lvl1, jp, type 3), 11 (lvl1, us, type 2), 12 (lvl1, jp, type 4), 13 (lvl0, jp, type 1)
        QTest::newRow("usable already") << qint64(3) << qint64(0) << qint64(10);
        QTest::newRow("TCP: same area first") << qint64(3) << qint64(2) << qint64(12);
    }

    void protocolCheckKeepsSelectionUsable()
    {
        QFETCH(qint64, selectedType);
        QFETCH(qint64, protocolType);
        QFETCH(qint64, expectedId);
        GlobalData::appData().userData.level = 2;
        NodeController c(NodeController::Services{});
        c.setNodeList({makeNode(10, "jp", 1, 50, 3), makeNode(11, "us", 1, 50, 2), makeNode(12, "jp", 1, 50, 4),
                       makeNode(13, "jp", 0, 50, 1)});
        VpnNode selected = makeNode(10, "jp", 1, 50, selectedType);
        c.setSelectNode(selected);
        // Setting the protocol runs the selection check at once; the result must land in both the
        // controller and the global app data.
        c.setProtocol(Json{{"type", protocolType}, {"title", "x"}});
        QCOMPARE(c.selectNode().id, std::optional<qint64>(expectedId));
        QCOMPARE(GlobalData::appData().selectNode.id, std::optional<qint64>(expectedId));
    }

    void noUsableNodeFallsBackToSameLevel()
    {
        NodeController c(NodeController::Services{});
        c.setNodeList({makeNode(20, "us", 2, 50, 3), makeNode(21, "de", 2, 50, 5)});
        c.setSelectNode(makeNode(20, "us", 2, 50, 3));
        // No listed node passes for protocol 2, so the selection stays on node 20 instead of being
        // cleared.
        c.selectNodeCheck(2); // TCP: neither type 3 nor 5 is usable
        QCOMPARE(c.selectNode().id, std::optional<qint64>(20));
        // isUsable accepts the pairs (0, 2) and (5, 1) and refuses (1, 0).
        QVERIFY(NodeController::isUsable(0, 2) && NodeController::isUsable(5, 1) && !NodeController::isUsable(1, 0));
    }
};

CORVANE_TEST_MAIN(TstNodeController)
#include "tst_node_controller.moc"
