// Node endpoints (list, configuration, credentials), the kill switch and
// the two kinds of reports.
#include "simulator.h"

#include "model/vpn_node.h"

using sim::badRequest;
using sim::bodyInt;
using sim::bodyText;
using sim::fail;
using sim::nowMs;
using sim::q;
using sim::s;

namespace {

// Service error codes passed to fail together with an HTTP status. The signature, replay and
// sequence errors below go out with status 200.
constexpr int kNeedsVip = 1010;
constexpr int kUnknownNode = 1011;
constexpr int kNodeDown = 1012;
constexpr int kBadSign = 1020;
constexpr int kReplay = 1021;
constexpr int kSeqBack = 1022;

// A whole-number member of a usage record as the client wrote it: a JSON
// integer anywhere in the signed or unsigned 64-bit range, kept as it is so
// that the signed text carries its true decimal value.
Json bodyWhole(const Json& body, const char* key)
{
    const auto it = body.find(key);
    // Integers of either signedness are returned unchanged. A value above the qint64 range, such
    // as 18446744073709551615, stays unsigned.
    if (it != body.end() && it->is_number_integer())
        return *it;
    return *bodyInt(body, key); // 50.0 and the like, or a bad request naming the member
}

bool isNegative(const Json& whole)
{
    // An unsigned JSON number is never negative. Only a signed one is read as qint64 and tested.
    return !whole.is_number_unsigned() && whole.get<qint64>() < 0;
}

QString decimal(const Json& whole)
{
    // Printing follows the stored signedness, so 18446744073709551615 keeps its digits instead of
    // turning into -1.
    return whole.is_number_unsigned() ? QString::number(whole.get<quint64>()) : QString::number(whole.get<qint64>());
}

// a <= b across both signednesses.
bool notAfter(const Json& a, const Json& b)
{
    // With mixed signs, the negative value comes first: a = -1 and b = 5 gives true. With equal
    // signs, both values are compared in that one type.
    if (isNegative(a) != isNegative(b))
        return isNegative(a);
    return isNegative(a) ? a.get<qint64>() <= b.get<qint64>() : a.get<quint64>() <= b.get<quint64>();
}

// The level an account needs for a node of `nodeLevel`.
qint64 requiredLevel(qint64 nodeLevel)
{
    // Node level 3 or more needs account level 2. Levels 1–2 need level 1. Level 0 or below needs
    // nothing.
    if (nodeLevel >= 3)
        return 2;
    return nodeLevel >= 1 ? 1 : 0;
}

} // namespace

SimNode& Simulator::requireNode(Call& c, qint64 id)
{
    SimNode* node = m_fleet.node(id);
    if (!node)
        fail(404, kUnknownNode, QStringLiteral("Unknown node %1").arg(id));
    // An unknown id answers 404. A known node whose required level is above the account's
    // effective level at this moment answers 403.
    if (c.account->effectiveLevel(nowMs()) < requiredLevel(node->level))
        fail(403, kNeedsVip, QStringLiteral("This node is for VIP members. Please upgrade your plan."));
    return *node;
}

Json Simulator::nodeList(Call& c)
{
    // configVersion is optional here. When present, any value but 4 is a bad request, while
    // nodeConfig accepts only 5.
    const auto version = bodyInt(c.body, "configVersion", false);
    if (version && *version != 4)
        badRequest(QStringLiteral("Unsupported configVersion %1").arg(*version));
    Json list = Json::array();
    for (const auto& node : m_fleet.nodes())
        list.push_back(NodeFleet::listEntry(node));
    return Json{{"list", std::move(list)}};
}

Json Simulator::nodeConfig(Call& c)
{
    // A missing id becomes 0, which no catalogue node carries, so it ends in the 404 of
    // requireNode.
    const qint64 id = bodyInt(c.body, "id").value_or(0);
    const auto version = bodyInt(c.body, "configVersion", false);
    if (version && *version != 5)
        badRequest(QStringLiteral("Unsupported configVersion %1").arg(*version));
    // The optional "type" member is read and its value is not used.
    bodyInt(c.body, "type", false);
    SimNode& node = requireNode(c, id);
    Json config = NodeFleet::clientConfig(node, c.account->id, m_opt.clientControllerPort);
    // Nodes of the bare shape (2, 4 and 6 in the catalogue) get "config" at the top level. Every
    // other node gets it wrapped by okEnvelope.
    if (node.shape == SimNode::Shape::bare)
        return Json{{"config", std::move(config)}};
    return sim::okEnvelope(Json{{"config", std::move(config)}});
}

Json Simulator::nodeAuth(Call& c)
{
    const qint64 id = bodyInt(c.body, "nodeId").value_or(0);
    SimNode& node = requireNode(c, id);
    QString error;
    // issue relaunches the node server with the new credential. If that fails, the cause is only
    // logged and the client sees a generic 503.
    const auto credential = m_fleet.issue(node, c.account->id, m_opt.credentialTtlSeconds, &error);
    if (!credential) {
        qWarning("service-sim: %s", qPrintable(error));
        fail(503, kNodeDown, QStringLiteral("The node is not available right now"));
    }
    // The real password goes here. The configuration from nodeConfig carries the placeholder
    // "CORV_NODE_AUTH_TOKEN" in its place.
    return Json{{"nodeId", node.id},
                {"username", s(credential->username)},
                {"password", s(credential->password)},
                {"expireTime", credential->expireTime}};
}

Json Simulator::killSwitch(Call& c)
{
    // The protocol is matched against the stored list as trimmed lower-case text, so " VLESS "
    // compares as "vless".
    const QString protocol = bodyText(c.body, "protocol", false).trimmed().toLower();
    bodyText(c.body, "clientVersion", false);
    bodyText(c.body, "platform", false);
    const auto& k = m_state.killSwitch;
    // An empty protocol list turns the switch on for every protocol, while a non-empty one limits
    // it to those listed. reason and notice go out empty while the switch is off, and
    // nextPollSeconds is always sent.
    bool on = k.useLegacyCore;
    if (on && !k.protocols.empty())
        on = std::find(k.protocols.begin(), k.protocols.end(), protocol) != k.protocols.end();
    return Json{{"useLegacyCore", on},
                {"reason", s(on ? k.reason : QString())},
                {"notice", s(on ? k.notice : QString())},
                {"nextPollSeconds", k.nextPollSeconds}};
}

Json Simulator::reportTraffic(Call& c)
{
    const Json nodeId = bodyWhole(c.body, "nodeId");
    const Json upload = bodyWhole(c.body, "upload");
    const Json download = bodyWhole(c.body, "download");
    const Json uptime = bodyWhole(c.body, "uptime");
    const Json timestamp = bodyWhole(c.body, "timestamp");
    const QString nonce = bodyText(c.body, "nonce");
    const Json seq = bodyWhole(c.body, "seq");
    const QString sign = bodyText(c.body, "sign").toLower();
    // The nonce must be 1 to 128 characters long.
    if (nonce.isEmpty() || nonce.size() > 128)
        badRequest(QStringLiteral("\"nonce\" must be a non-empty text"));
    if (isNegative(upload) || isNegative(download) || isNegative(uptime))
        badRequest(QStringLiteral("Usage figures cannot be negative"));

    // userId|nodeId|upload|download|uptime|timestamp|nonce|seq, keyed with
    // the token the report came with; numbers in plain decimal form.
    const QStringList parts = {QString::number(c.account->id),
                               decimal(nodeId),
                               decimal(upload),
                               decimal(download),
                               decimal(uptime),
                               decimal(timestamp),
                               nonce,
                               decimal(seq)};
    // Example: user 7 reports node 3, upload 100, download 200, uptime 60, timestamp 5, nonce "n1"
    // and seq 9. That gives "7|3|100|200|60|5|n1|9", which is HMAC-SHA256 hashed with the session
    // token into lowercase hex. sign was lowered above, so uppercase hex also matches.
    const QString text = parts.join(QLatin1Char('|'));
    const QString expected = sim::hmacSha256Hex(c.token.toUtf8(), text.toUtf8());
    if (!sim::constantTimeEquals(expected.toLatin1(), sign.toLatin1()))
        fail(200, kBadSign, QStringLiteral("Invalid report signature"));

    const qint64 userId = c.account->id;
    // The nonce is checked before the sequence number. This way a resent, already accepted record
    // is acknowledged even though its seq is no longer ahead.
    if (const auto earlier = m_state.nonceSign(userId, nonce)) {
        // The very record accepted before, sent again because our answer got
        // lost: acknowledged, not counted twice. Any other reuse is a replay.
        if (*earlier == sign)
            return Json{{"duplicate", true}};
        fail(200, kReplay, QStringLiteral("Repeated report nonce"));
    }
    // Sequence numbers count per installation: the device uuid when known.
    const QString seqKey =
        QStringLiteral("%1/%2").arg(userId).arg(c.device && c.device->uuid ? *c.device->uuid : QString());
    // seq must be strictly greater than the last one. With last 9, a seq of 9 or 8 fails and 10
    // passes.
    if (const auto last = m_state.lastSeq(seqKey); last && notAfter(seq, *last))
        fail(200, kSeqBack, QStringLiteral("Report sequence number went backwards"));

    // The nonce and seq are recorded only after every check has passed, so a rejected report
    // changes nothing.
    m_state.rememberNonce(userId, nonce, sign);
    m_state.setLastSeq(seqKey, seq);
    Json stored = Json::object();
    stored["userId"] = userId;
    stored["deviceUuid"] = c.device && c.device->uuid ? s(*c.device->uuid) : "";
    stored["nodeId"] = nodeId;
    stored["upload"] = upload;
    stored["download"] = download;
    stored["uptime"] = uptime;
    stored["timestamp"] = timestamp;
    stored["nonce"] = s(nonce);
    stored["seq"] = seq;
    stored["receivedAt"] = nowMs();
    // appendCapped keeps only the newest kMaxReports entries.
    m_state.appendCapped(m_state.trafficReports(), std::move(stored));
    // An accepted new report answers with a JSON null body.
    return nullptr;
}

Json Simulator::reportTelemetry(Call& c)
{
    const auto events = c.body.find("events");
    if (events == c.body.end() || !events->is_array())
        badRequest(QStringLiteral("\"events\" must be a list"));
    // Batches of more than 1000 events are rejected as a whole, before any event is looked at.
    if (events->size() > 1000)
        badRequest(QStringLiteral("At most 1000 events per batch"));
    for (const auto& e : *events)
        if (!e.is_object() || !e.contains("eventType") || !e["eventType"].is_string())
            badRequest(QStringLiteral("Every event needs a text \"eventType\""));
    // The whole body is stored, including members other than events. userId and receivedAt
    // overwrite any the client sent.
    Json batch = c.body;
    batch["userId"] = c.account->id;
    batch["receivedAt"] = nowMs();
    m_state.appendCapped(m_state.telemetry(), std::move(batch));
    return Json{{"code", 0}, {"msg", "ok"}, {"accepted", events->size()}};
}
