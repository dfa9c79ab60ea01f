// The node controller with the node list the service simulator serves:
// what a reload keeps (selection, latencies), what the first load starts,
// and the account rules for premium nodes. No connection services are
// registered, so nothing here starts a core.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "services/node_ping_service.h"
#include "services/ui_feedback.h"

#include "app_against_sim.h"
#include "test_main.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using simtest::Sim;

namespace {

const VpnNode* byId(const NodeController& c, qint64 id)
{
    const auto& list = c.nodeList();
    const auto it = std::find_if(list.begin(), list.end(), [&](const VpnNode& n) { return n.id == id; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

class TstNodeControllerBackend : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    std::unique_ptr<Sim> m_sim;
    QString m_guestToken;
    UserData m_guest;

    // A controller that has finished its first load (an empty list when
    // the load did not finish in time).
    static std::unique_ptr<NodeController> loaded(NodeController::Services services = {})
    {
        auto c = std::make_unique<NodeController>(services);
        QDeadlineTimer deadline(15000);
        while (c->nodeList().empty() && !deadline.hasExpired())
            QTest::qWait(20);
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(simtest::startAppAgainstSim(m_sim, m_state.path()));

        // One guest sign-in for every case.
        UserController users(false, UserPlatform::installed());
        QCoro::waitFor(users.initData());
        m_guestToken = GlobalData::appData().token.value_or(QString());
        m_guest = GlobalData::appData().userData;
        QVERIFY(!m_guestToken.isEmpty());
    }

    void init()
    {
        GlobalData::instance().resetForTesting();
        ServiceLocator::resetForTesting();
        GlobalData::appData().token = m_guestToken;
        GlobalData::appData().userData = m_guest;
    }

    void cleanupTestCase() { m_sim.reset(); }

    void reloadKeepsSelectionAndLatencies()
    {
        // A stored selection is replaced by its fresh copy from the list.
        VpnNode stale;
        stale.id = 4;
        stale.name = QStringLiteral("stale name");
        GlobalData::appData().selectNode = stale;
        auto c = loaded();
        QVERIFY(!c->nodeList().empty());
        QCOMPARE(c->selectNode().id, std::optional<qint64>(4));
        QCOMPARE(c->selectNode().name, std::optional<QString>("Tokyo"));

        // The service's delay stands in until a latency is measured.
        QCOMPARE(byId(*c, 3)->pingValue, qint64(80));
        QCOMPARE(byId(*c, 1)->pingValue, VpnNode::kUnknownPing);

        // Measured latencies survive a reload.
        std::vector<VpnNode> measured = c->nodeList();
        for (VpnNode& n : measured)
            if (n.id == 6)
                n.pingValue = 42;
        c->setNodeList(measured);
        QCoro::waitFor(c->getDataAsync());
        QCOMPARE(byId(*c, 6)->pingValue, qint64(42));
        QCOMPARE(byId(*c, 3)->pingValue, qint64(80));

        // A selection the service no longer lists gives way to the first node.
        VpnNode gone;
        gone.id = 999;
        c->setSelectNode(gone);
        QCoro::waitFor(c->getDataAsync());
        QCOMPARE(c->selectNode().id, c->nodeList().front().id);
    }

    // The home screen shows latencies from the sections and the selection,
    // and the next start from the stored list: a ping round reaches all.
    void measuredLatenciesReachSectionsSelectionAndStore()
    {
        NodePingService ping;
        NodeController::Services services;
        services.ping = &ping;
        auto c = loaded(services);
        QVERIFY(!c->nodeList().empty());
        QCoro::waitFor(c->ping());
        // The simulator's node servers answer on loopback: node 1 has no
        // figure from the service, so it now carries a measured one.
        QVERIFY(byId(*c, 1)->pingValue < VpnNode::kUnknownPing);

        auto listed = [&](const VpnNode& n) { return byId(*c, n.id.value_or(0))->pingValue; };
        for (const VpnNodeSection& section : c->sectionList()) {
            QCOMPARE(section.header.pingValue, listed(section.header));
            for (const VpnNode& n : section.nodes)
                QCOMPARE(n.pingValue, listed(n));
        }
        QCOMPARE(c->selectNode().pingValue, listed(c->selectNode()));
        const auto* model = c->sectionModel();
        QCOMPARE(model->data(model->index(0), VpnNodeSectionModel::HeaderPingRole).toLongLong(),
                 listed(c->sectionList().front().header));

        const std::vector<VpnNode>& stored = GlobalData::appData().nodeList;
        QCOMPARE(stored.size(), c->nodeList().size());
        for (std::size_t i = 0; i < stored.size(); ++i)
            QCOMPARE(stored[i].pingValue, c->nodeList()[i].pingValue);
    }

    void autoConnectOnlyOnTheFirstLoad()
    {
        GlobalData::appData().autoConnect = true;
        auto c = loaded();
        QVERIFY(!c->nodeList().empty());
        QTRY_COMPARE_WITH_TIMEOUT(c->vpnStatus(), ClashCoreStatus::connecting, 5000);
        c->setVpnStatus(ClashCoreStatus::disconnected);
        QCoro::waitFor(c->getDataAsync());
        QTest::qWait(100);
        QCOMPARE(c->vpnStatus(), ClashCoreStatus::disconnected);
    }

    void premiumNodesForAFreeAccount()
    {
        QCOMPARE(GlobalData::appData().userData.level, qint64(0));
        auto c = loaded();
        QVERIFY(!c->nodeList().empty());
        QSignalSpy recharge(c.get(), &NodeController::rechargeRequested);
        QSignalSpy premium(&UiFeedback::instance(), &UiFeedback::premiumDialogRequested);
        QSignalSpy closed(&UiFeedback::instance(), &UiFeedback::closeTopRouteRequested);
        const std::optional<qint64> before = c->selectNode().id;

        // Level 3 (Tokyo): off to the recharge page, the selection stays.
        c->selectVpnNode(*byId(*c, 4));
        QCOMPARE(recharge.size(), 1);
        QCOMPARE(c->selectNode().id, before);
        QCOMPARE(closed.size(), 0);

        // Level 2: selected, but connecting asks for premium first.
        VpnNode levelTwo = *byId(*c, 6);
        levelTwo.level = 2;
        c->selectVpnNode(levelTwo);
        QCOMPARE(c->selectNode().id, std::optional<qint64>(6));
        QCOMPARE(closed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(premium.size(), 1, 2000);
        QVERIFY(c->vpnStatus() != ClashCoreStatus::connecting);
        QCOMPARE(recharge.size(), 1);
    }
};

CORVANE_TEST_MAIN(TstNodeControllerBackend)
#include "tst_node_controller_backend.moc"
