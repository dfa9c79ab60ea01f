/*
 * Runs one clash-rs process per catalogue node as a loopback node server, and turns nodes into the
 * list entries and core configurations clients receive. The seven nodes are built once, at
 * construction. start gives each node two free loopback ports and a fresh controller secret, then
 * calls launch. launch writes a configuration whose authentication list is the node's current
 * credentials, pipes it to the process and waits until the port accepts. issue, expire and the
 * sweep timer each change a node's credentials and then relaunch that node. This stops and
 * restarts the node's process with the new list, and the same sweep also restarts node servers
 * that died.
 */
#include "node_fleet.h"

#include "loopback_port.h"

#include "model/vpn_node.h"
#include "sim_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <csignal>
#ifdef __linux__
#include <sys/prctl.h>
#endif

using sim::q;
using sim::s;

namespace {

// The ready timeout covers both process start and the port wait. The stop timeout applies to
// terminate and to kill separately. The sweep runs every 2 s.
constexpr int kReadyTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 3000;
constexpr int kSweepMs = 2000;

// inType puts the protocol text into "type". Otherwise typeNumber becomes a numeric "type" and the
// protocol goes into "protocolType" (see listEntry).
SimNode makeNode(qint64 id, const char* name, const char* area, qint64 level, const char* protocol, bool inType,
                 qint64 typeNumber)
{
    SimNode n;
    n.id = id;
    n.name = QString::fromUtf8(name);
    n.area = QString::fromUtf8(area);
    n.level = level;
    n.protocol = QString::fromUtf8(protocol);
    n.protocolInTypeMember = inType;
    n.typeNumber = typeNumber;
    return n;
}

// Levels 0 and 3 only: level 3 nodes need account level 2 in node_api. Nodes 2 and 6 use HTTP
// proxies. Node 4 is the only sing-box one, node 5 the only one with tun, and 2, 4 and 6 are the
// bare shape.
std::vector<SimNode> catalogue()
{
    std::vector<SimNode> out;
    {
        SimNode n = makeNode(1, "Los Angeles", "US", 0, "vless", false, 2);
        n.desc = QStringLiteral("US West");
        out.push_back(std::move(n));
    }
    {
        SimNode n = makeNode(2, "New York", "US", 3, "trojan", true, 0);
        n.desc = QStringLiteral("US East, premium");
        n.proxyType = QStringLiteral("http");
        n.shape = SimNode::Shape::bare;
        out.push_back(std::move(n));
    }
    {
        SimNode n = makeNode(3, "Frankfurt", "DE", 0, "hysteria2", false, 3);
        n.desc = QStringLiteral("Germany");
        n.delay = 80;
        out.push_back(std::move(n));
    }
    {
        SimNode n = makeNode(4, "Tokyo", "JP", 3, "tuic", false, 5);
        n.desc = QStringLiteral("Japan, premium");
        n.dialect = SimNode::Dialect::singBox;
        n.shape = SimNode::Shape::bare;
        out.push_back(std::move(n));
    }
    {
        SimNode n = makeNode(5, "London", "UK", 0, "shadowsocks", true, 0);
        n.desc = QStringLiteral("United Kingdom, whole-system routing");
        n.tun = true;
        out.push_back(std::move(n));
    }
    {
        SimNode n = makeNode(6, "Singapore", "SG", 0, "vmess", false, 1);
        n.desc = QStringLiteral("Singapore");
        n.proxyType = QStringLiteral("http");
        n.shape = SimNode::Shape::bare;
        out.push_back(std::move(n));
    }
    {
        SimNode n = makeNode(7, "Amsterdam", "NL", 3, "vless", false, 4);
        n.desc = QStringLiteral("Netherlands, premium");
        out.push_back(std::move(n));
    }
    return out;
}

bool portAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

} // namespace

NodeFleet::NodeFleet(QString corePath, QString logDir, QObject* parent)
    : QObject(parent)
    , m_corePath(std::move(corePath))
    , m_logDir(std::move(logDir))
    , m_nodes(catalogue())
{
    // The timer is only connected here. start runs it once every node is up.
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &NodeFleet::sweep);
}

NodeFleet::~NodeFleet()
{
    // stop halts every node's process when the fleet is destroyed.
    stop();
}

bool NodeFleet::start(QString* error)
{
    QDir().mkpath(m_logDir);
    for (auto& node : m_nodes) {
        // Ports are picked just before each node launches. 0 means no port was found. Equal ports
        // are refused, since the listener and the controller cannot share one. On an early return,
        // nodes launched before stay running until stop.
        node.port = freePort();
        node.controllerPort = freePort();
        node.controllerSecret = sim::randomHex(16);
        if (node.port == 0 || node.controllerPort == 0 || node.port == node.controllerPort) {
            *error = QStringLiteral("no free loopback port for node %1").arg(node.id);
            return false;
        }
        if (!launch(node, error))
            return false;
    }
    m_sweep.start();
    return true;
}

void NodeFleet::stop()
{
    m_sweep.stop();
    for (auto& node : m_nodes)
        halt(node);
}

SimNode* NodeFleet::node(qint64 id)
{
    for (auto& n : m_nodes)
        if (n.id == id)
            return &n;
    return nullptr;
}

QString NodeFleet::usernameFor(qint64 userId)
{
    return QStringLiteral("u%1").arg(userId);
}

bool NodeFleet::launch(SimNode& node, QString* error)
{
    // The old process is stopped first so its port is free before the new one binds it.
    halt(node);
    // The node server: one listener demanding a user, everything else direct.
    Json auth = Json::array();
    for (const auto& c : node.credentials)
        auth.push_back(s(c.username + ':' + c.password));
    // The list is never empty. A random password for "nobody" keeps the listener demanding a user,
    // while no real client can pass.
    if (auth.empty()) // nobody may pass until a credential is issued
        auth.push_back(s(QStringLiteral("nobody:") + sim::randomHex(16)));
    Json config = Json::object();
    config["mixed-port"] = node.port;
    config["allow-lan"] = false;
    config["authentication"] = std::move(auth);
    config["external-controller"] = s(QStringLiteral("127.0.0.1:%1").arg(node.controllerPort));
    config["secret"] = s(node.controllerSecret);
    // Every connection that authenticates leaves the node server directly.
    config["rules"] = Json::array({"MATCH,DIRECT"});

    auto process = std::make_unique<QProcess>();
    process->setProgram(m_corePath);
    const QString log = QDir(m_logDir).filePath(QStringLiteral("node-%1.log").arg(node.id));
    // The configuration goes over standard input, so the credentials never
    // land in a file or on a command line.
    process->setArguments({QStringLiteral("-c"), QStringLiteral("-"), QStringLiteral("-l"), log});
    // Standard output is dropped. Standard error is appended, so a relaunch keeps the output of
    // earlier runs.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QDir(m_logDir).filePath(QStringLiteral("node-%1.stderr").arg(node.id)),
                                  QIODevice::Append);
    // A node server never outlives the simulator, even when it is killed.
#ifdef __linux__
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    process->start();
    if (!process->waitForStarted(kReadyTimeoutMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(m_corePath, process->errorString());
        return false;
    }
    // The configuration is sent compact on standard input, and closing the write channel gives the
    // process end-of-file.
    process->write(QByteArray::fromStdString(config.dump()));
    process->closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // Each pass spends up to 200 ms in portAccepts plus up to 50 ms in waitForFinished. The loop
    // ends in failure once the process has exited or 10 s have passed.
    while (!portAccepts(node.port)) {
        if (process->state() == QProcess::NotRunning || process->waitForFinished(50) ||
            clock.elapsed() > kReadyTimeoutMs) {
            *error = QStringLiteral("node server %1 did not come up (see %2)").arg(node.id).arg(log);
            process->kill();
            process->waitForFinished(kStopTimeoutMs);
            return false;
        }
    }
    // The process is kept only after the port answers. A failed launch leaves node.process empty
    // and running false, as halt set them.
    node.process = std::move(process);
    node.running = true;
    return true;
}

void NodeFleet::halt(SimNode& node)
{
    // running is cleared first so that sweep never mistakes a deliberate stop for a crash.
    node.running = false;
    if (!node.process)
        return;
    // Terminate, wait 3 s, then kill and wait another 3 s, so a stubborn process can hold this up
    // to 6 s.
    if (node.process->state() != QProcess::NotRunning) {
        node.process->terminate();
        if (!node.process->waitForFinished(kStopTimeoutMs)) {
            node.process->kill();
            node.process->waitForFinished(kStopTimeoutMs);
        }
    }
    node.process.reset();
}

std::optional<NodeCredential> NodeFleet::issue(SimNode& node, qint64 userId, qint64 ttlSeconds, QString* error)
{
    const qint64 now = sim::nowMs();
    // Expired credentials are dropped before the relaunch so the new process does not accept them.
    std::erase_if(node.credentials, [now](const NodeCredential& c) { return c.expireTime <= now; });
    NodeCredential c;
    // Every credential of a user shares the name "u<userId>", such as "u42". Several credentials
    // of the same user live side by side with different passwords.
    c.username = usernameFor(userId);
    c.password = sim::randomHex(24);
    // The lifetime is given in seconds and stored in ms: 3600 gives now + 3,600,000.
    c.expireTime = now + ttlSeconds * 1000;
    c.userId = userId;
    node.credentials.push_back(c);
    if (!launch(node, error)) {
        // On a failed launch the new credential is removed again, so the list matches what was
        // last configured.
        node.credentials.pop_back();
        return std::nullopt;
    }
    return c;
}

// nullopt means every node. Nodes with no credentials are skipped and not restarted, and relaunch
// errors are ignored. The count also includes credentials already expired but not yet swept.
int NodeFleet::expire(std::optional<qint64> nodeId)
{
    int ended = 0;
    for (auto& node : m_nodes) {
        if (nodeId && node.id != *nodeId)
            continue;
        if (node.credentials.empty())
            continue;
        ended += static_cast<int>(node.credentials.size());
        node.credentials.clear();
        QString error;
        launch(node, &error);
    }
    return ended;
}

void NodeFleet::sweep()
{
    const qint64 now = sim::nowMs();
    for (auto& node : m_nodes) {
        const auto before = node.credentials.size();
        std::erase_if(node.credentials, [now](const NodeCredential& c) { return c.expireTime <= now; });
        // Only a process meant to be running counts as dead, so a crashed node server is
        // relaunched within about one sweep interval.
        const bool died = node.running && node.process && node.process->state() == QProcess::NotRunning;
        if (node.credentials.size() != before || died) {
            QString error;
            if (!launch(node, &error))
                QTextStream(stderr) << "service-sim: " << error << Qt::endl;
        }
    }
}

Json NodeFleet::listEntry(const SimNode& n)
{
    // VpnNode supplies the JSON shape of a list entry. The address is always loopback and the port
    // is the node server's own port.
    VpnNode v;
    v.id = n.id;
    v.name = n.name;
    v.connAddress = QStringLiteral("127.0.0.1");
    v.connPort = n.port;
    v.connSni = QString();
    v.middle_delay = 0;
    v.delay = n.delay;
    v.area = n.area;
    v.desc = n.desc;
    v.portrait = QString();
    v.level = n.level;
    // In the else branch protocolType is cleared so that toJson does not write it. The text is
    // then added under "protocolType" after toJson.
    if (n.protocolInTypeMember) {
        v.protocolType = n.protocol; // written as the text "type"
    } else {
        v.protocolType.reset();
        v.type = n.typeNumber;
    }
    Json out = v.toJson();
    out.erase("pingValue"); // measured by the client
    if (!n.protocolInTypeMember)
        out["protocolType"] = s(n.protocol);
    return out;
}

Json NodeFleet::clientConfig(const SimNode& n, qint64 userId, quint16 controllerPort)
{
    // The controller of the client's own core, taken from --client-controller-port, not the node
    // server's controller.
    const std::string controller = "127.0.0.1:" + std::to_string(controllerPort);
    const std::string user = s(usernameFor(userId));
    // The client swaps this for the password it gets from the node auth call.
    const std::string placeholder = "CORV_NODE_AUTH_TOKEN";
    const std::string name = s(n.name);
    if (n.dialect == SimNode::Dialect::singBox) {
        Json proxy = Json::object();
        // Only "http" maps to http. The default "socks5" and any other value become "socks".
        proxy["type"] = n.proxyType == QLatin1String("http") ? "http" : "socks";
        proxy["tag"] = name;
        proxy["server"] = "127.0.0.1";
        proxy["server_port"] = n.port;
        proxy["username"] = user;
        proxy["password"] = placeholder;
        Json config = Json::object();
        config["log"] = Json{{"level", "info"}};
        config["inbounds"] =
            Json::array({Json{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 7890}}});
        // A selector holding only this node, plus a direct outbound. The route's final "proxy"
        // sends all traffic through the node.
        config["outbounds"] =
            Json::array({Json{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {name}}, {"default", name}},
                         std::move(proxy), Json{{"type", "direct"}, {"tag", "direct"}}});
        config["route"] = Json{{"rules", Json::array()}, {"final", "proxy"}};
        config["experimental"] = Json{{"clash_api", Json{{"external_controller", controller}, {"secret", ""}}}};
        return config;
    }
    Json config = Json::object();
    config["mixed-port"] = 7890;
    config["allow-lan"] = false;
    config["mode"] = "rule";
    config["log-level"] = "info";
    config["external-controller"] = controller;
    config["secret"] = "";
    // Only nodes with tun set get whole-system routing, with the system stack, automatic routes
    // and DNS on port 53 hijacked.
    if (n.tun)
        config["tun"] = Json{{"enable", true},
                             {"stack", "system"},
                             {"auto-route", true},
                             {"auto-detect-interface", true},
                             {"dns-hijack", Json::array({"any:53"})}};
    Json proxy = Json::object();
    proxy["name"] = name;
    // The proxy type is written as stored: "socks5" or "http".
    proxy["type"] = s(n.proxyType);
    proxy["server"] = "127.0.0.1";
    proxy["port"] = n.port;
    proxy["username"] = user;
    proxy["password"] = placeholder;
    config["proxies"] = Json::array({std::move(proxy)});
    config["proxy-groups"] = Json::array({Json{{"name", "Proxy"}, {"type", "select"}, {"proxies", {name}}}});
    // A single rule sends everything through the "Proxy" group.
    config["rules"] = Json::array({"MATCH,Proxy"});
    return config;
}

Json NodeFleet::status() const
{
    Json out = Json::array();
    const qint64 now = sim::nowMs();
    for (const auto& n : m_nodes) {
        // Only unexpired credentials count, because the sweep may not have removed expired ones
        // yet.
        qint64 live = 0;
        for (const auto& c : n.credentials)
            live += c.expireTime > now ? 1 : 0;
        out.push_back(Json{{"id", n.id},
                           {"name", s(n.name)},
                           {"port", n.port},
                           {"controllerPort", n.controllerPort},
                           {"running", n.running && n.process && n.process->state() == QProcess::Running},
                           {"credentials", live}});
    }
    return out;
}
