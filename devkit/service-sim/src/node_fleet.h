// The service's server nodes: the catalogue shown in the node list, the
// core configuration handed to clients, and one clash-rs node server per
// node on a loopback port that accepts exactly the credentials issued for
// it (the node server is restarted whenever that set changes).
#pragma once

#include "common/json_fields.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

struct NodeCredential
{
    QString username;
    QString password;
    qint64 expireTime = 0; // ms
    qint64 userId = 0;
};

struct SimNode
{
    enum class Dialect { clash, singBox };
    enum class Shape { envelope, bare }; // how the configuration answer is wrapped

    qint64 id = 0;
    QString name;
    QString area;
    qint64 level = 0;
    QString protocol;                  // protocol name shown to clients
    bool protocolInTypeMember = false; // name in "type" instead of "protocolType"
    qint64 typeNumber = 0;
    qint64 delay = 0;
    QString desc;
    Dialect dialect = Dialect::clash;
    QString proxyType = QStringLiteral("socks5"); // "socks5" or "http"
    bool tun = false;
    Shape shape = Shape::envelope;

    // Node server.
    quint16 port = 0;
    quint16 controllerPort = 0;
    QString controllerSecret;
    std::unique_ptr<QProcess> process;
    std::vector<NodeCredential> credentials;
    bool running = false;
};

class NodeFleet : public QObject
{
    Q_OBJECT
public:
    NodeFleet(QString corePath, QString logDir, QObject* parent = nullptr);
    ~NodeFleet() override;

    // Picks the ports and starts every node server.
    bool start(QString* error);
    void stop();

    std::vector<SimNode>& nodes() { return m_nodes; }
    SimNode* node(qint64 id);

    // The node as the node list shows it.
    static Json listEntry(const SimNode& node);
    // The core configuration a client gets for `node`, signed in as `userId`;
    // the password is the placeholder the client replaces.
    static Json clientConfig(const SimNode& node, qint64 userId, quint16 controllerPort = 9090);
    static QString usernameFor(qint64 userId);

    // A new credential for `userId` on `node`, valid `ttlSeconds`; the node
    // server accepts it once this returns.
    std::optional<NodeCredential> issue(SimNode& node, qint64 userId, qint64 ttlSeconds, QString* error);
    // Ends credentials now (all nodes, or one); returns how many ended.
    int expire(std::optional<qint64> nodeId);

    Json status() const;

private:
    bool launch(SimNode& node, QString* error);
    void halt(SimNode& node);
    // Drops expired credentials and restarts the node servers concerned.
    void sweep();

    QString m_corePath;
    QString m_logDir;
    std::vector<SimNode> m_nodes;
    QTimer m_sweep;
};
