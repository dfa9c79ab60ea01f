// The control interface for tests, under /__sim/ on loopback: what was
// received, the kill switch, QR confirmation, the e-mail box, the update
// answer, node credentials, accounts, the message list, and injected faults.
#include "simulator.h"

#include "model/message_data.h"

#include <QVersionNumber>

#include <limits>

using sim::badRequest;
using sim::bodyInt;
using sim::bodyText;
using sim::fail;
using sim::nowMs;
using sim::q;
using sim::s;

// Registers every test-control endpoint in m_routes under a key of the form "METHOD /__sim/path".
// Each entry wraps a member-function pointer so that the route table can call it with the Call.
void Simulator::installControlRoutes()
{
    // The key comes out as, for example, "GET /__sim/requests". The entry is stored through
    // operator[], so adding the same key twice keeps only the later handler.
    auto add = [this](const char* method, const char* path, Json (Simulator::*fn)(Call&)) {
        m_routes[QStringLiteral("%1 /__sim/%2").arg(QLatin1String(method), QLatin1String(path))] =
            Route{method, false, [this, fn](Call& c) { return (this->*fn)(c); }, false};
    };
    add("GET", "requests", &Simulator::ctlRequests);
    add("POST", "requests/clear", &Simulator::ctlClearRequests);
    add("GET", "reports", &Simulator::ctlReports);
    add("POST", "killswitch", &Simulator::ctlKillSwitch);
    add("POST", "qr/confirm", &Simulator::ctlQrConfirm);
    add("POST", "qr/expire", &Simulator::ctlQrExpire);
    add("GET", "email-codes", &Simulator::ctlEmailCodes);
    add("POST", "update", &Simulator::ctlUpdate);
    add("POST", "credentials/expire", &Simulator::ctlExpireCredentials);
    add("POST", "credentials/ttl", &Simulator::ctlCredentialTtl);
    add("POST", "faults", &Simulator::ctlFault);
    add("POST", "faults/clear", &Simulator::ctlClearFaults);
    add("GET", "nodes", &Simulator::ctlNodes);
    add("GET", "accounts", &Simulator::ctlAccounts);
    add("POST", "accounts/level", &Simulator::ctlAccountLevel);
    add("POST", "oauth", &Simulator::ctlOauth);
    add("POST", "messages", &Simulator::ctlMessages);
}

// GET /__sim/requests[?path=/v1/...] -> {"requests": [...]}, oldest first.
Json Simulator::ctlRequests(Call& c)
{
    // A missing "path" item gives an empty string, which turns the filter off and returns the
    // whole journal. A given path must equal the entry's "path" exactly; there is no prefix match.
    const QString path = c.req.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    Json list = Json::array();
    for (const auto& e : m_journal)
        if (path.isEmpty() || e["path"] == s(path))
            list.push_back(e);
    return Json{{"requests", std::move(list)}};
}

// Empties the journal, so later GET /__sim/requests calls show only traffic received after this
// point. Answers with JSON null.
Json Simulator::ctlClearRequests(Call&)
{
    m_journal.clear();
    return nullptr;
}

// GET /__sim/reports -> {"traffic": [...], "telemetry": [...]}
Json Simulator::ctlReports(Call&)
{
    return Json{{"traffic", m_state.trafficReports()}, {"telemetry", m_state.telemetry()}};
}

// POST /__sim/killswitch {"useLegacyCore", "reason", "notice", "nextPollSeconds", "protocols": [...]}
Json Simulator::ctlKillSwitch(Call& c)
{
    // k refers into m_state, so its fields are overwritten in place from this body. A field left
    // out of the body does not keep its earlier value.
    auto& k = m_state.killSwitch;
    const auto on = c.body.find("useLegacyCore");
    if (on == c.body.end() || !on->is_boolean())
        badRequest(QStringLiteral("\"useLegacyCore\" must be a boolean"));
    k.useLegacyCore = on->get<bool>();
    k.reason = bodyText(c.body, "reason", false);
    k.notice = bodyText(c.body, "notice", false);
    // Without "nextPollSeconds" the poll interval falls back to 300.
    k.nextPollSeconds = bodyInt(c.body, "nextPollSeconds", false).value_or(300);
    // The list is emptied before parsing, so protocols from an earlier call never carry over. An
    // absent or null "protocols" leaves it empty.
    k.protocols.clear();
    if (const auto p = c.body.find("protocols"); p != c.body.end() && !p->is_null()) {
        if (!p->is_array())
            badRequest(QStringLiteral("\"protocols\" must be a list of texts"));
        for (const auto& x : *p) {
            if (!x.is_string())
                badRequest(QStringLiteral("\"protocols\" must be a list of texts"));
            // Each entry is trimmed and lower-cased, so " TCP " is stored as "tcp".
            k.protocols.push_back(q(x.get<std::string>()).trimmed().toLower());
        }
    }
    return nullptr;
}

// POST /__sim/qr/confirm {"checkToken", "userId"} or {"checkToken", "email"}
Json Simulator::ctlQrConfirm(Call& c)
{
    const QString token = bodyText(c.body, "checkToken");
    Account* a = nullptr;
    // A given "userId" decides the account. "email" is read only when no userId is sent.
    if (const auto id = bodyInt(c.body, "userId", false))
        a = m_state.accountById(*id);
    else
        a = m_state.accountByEmail(bodyText(c.body, "email"));
    if (!a)
        fail(404, 404, QStringLiteral("No such account"));
    // Searches m_qr linearly, and the first code with this check token decides. A used code, or
    // one whose expireTime is at or before now, gets 409. Otherwise the code is bound to the
    // account through userId.
    for (auto& code : m_qr) {
        if (code.checkToken == token) {
            if (code.used || code.expireTime <= nowMs())
                fail(409, 409, QStringLiteral("The QR code has expired"));
            code.userId = a->id;
            return Json{{"userId", a->id}};
        }
    }
    fail(404, 404, QStringLiteral("Unknown check token"));
}

// POST /__sim/qr/expire {"checkToken"}
Json Simulator::ctlQrExpire(Call& c)
{
    const QString token = bodyText(c.body, "checkToken");
    for (auto& code : m_qr) {
        if (code.checkToken == token) {
            // Setting expireTime to now makes the test expireTime <= nowMs() true at once, so a
            // later confirm of this token gets 409.
            code.expireTime = nowMs();
            return nullptr;
        }
    }
    fail(404, 404, QStringLiteral("Unknown check token"));
}

// GET /__sim/email-codes[?email=] -> {"codes": [{"email", "code", "createTime", "expireTime", "used"}]}
Json Simulator::ctlEmailCodes(Call& c)
{
    const QString email = c.req.query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
    Json list = Json::array();
    for (const auto& x : m_emailCodes)
        if (email.isEmpty() || x.email.compare(email, Qt::CaseInsensitive) == 0)
            list.push_back(Json{{"email", s(x.email)},
                                {"code", s(x.code)},
                                {"createTime", x.createTime},
                                {"expireTime", x.expireTime},
                                {"used", x.used}});
    return Json{{"codes", std::move(list)}};
}

// POST /__sim/update {"latestVersion", "latestBuild", "title", "content", "isForce", "appUrl"}
Json Simulator::ctlUpdate(Call& c)
{
    auto& u = m_state.update;
    const QString version = bodyText(c.body, "latestVersion");
    // A text that QVersionNumber cannot parse, such as "abc", gives a null version and is refused;
    // "1.2.0" passes.
    if (QVersionNumber::fromString(version).isNull())
        badRequest(QStringLiteral("\"latestVersion\" must be a version such as 1.2.0"));
    u.latestVersion = version;
    // Without "latestBuild" the build defaults to 1.
    u.latestBuild = bodyInt(c.body, "latestBuild", false).value_or(1);
    u.title = bodyText(c.body, "title", false);
    u.content = bodyText(c.body, "content", false);
    const auto force = c.body.find("isForce");
    // isForce becomes true only for a JSON boolean true. A missing key, the string "true" or the
    // number 1 all give false.
    u.isForce = force != c.body.end() && force->is_boolean() && force->get<bool>();
    u.appUrl = bodyText(c.body, "appUrl", false);
    return nullptr;
}

// POST /__sim/credentials/expire {"nodeId"?} -> {"expired": n}
Json Simulator::ctlExpireCredentials(Call& c)
{
    // Without "nodeId" an empty optional is passed to m_fleet.expire. The answer reports whatever
    // count that call returns.
    return Json{{"expired", m_fleet.expire(bodyInt(c.body, "nodeId", false))}};
}

// POST /__sim/credentials/ttl {"ttlSeconds"}
Json Simulator::ctlCredentialTtl(Call& c)
{
    // The upper bound is 30 × 24 × 3600 = 2,592,000 seconds, thirty days. Both ends are inclusive.
    const qint64 ttl = *bodyInt(c.body, "ttlSeconds");
    if (ttl < 1 || ttl > 30LL * 24 * 3600)
        badRequest(QStringLiteral("\"ttlSeconds\" must lie between 1 and 2592000"));
    m_opt.credentialTtlSeconds = ttl;
    return nullptr;
}

// POST /__sim/faults {"path", "count", "status"?, "code"?, "delayMs"?, "badJson"?, "data"?}
// "data" alone answers with success and that data (an empty list, an odd shape).
Json Simulator::ctlFault(Call& c)
{
    Fault f;
    f.path = bodyText(c.body, "path");
    // Refuses paths that do not begin with '/' and any path under /__sim/, so a fault can never
    // target the control routes.
    if (!f.path.startsWith('/') || f.path.startsWith(QLatin1String("/__sim/")))
        badRequest(QStringLiteral("\"path\" must be a service path"));
    // Without "count" the fault's remaining count defaults to 1.
    f.remaining = static_cast<int>(bodyInt(c.body, "count", false).value_or(1));
    f.status = static_cast<int>(bodyInt(c.body, "status", false).value_or(0));
    // The code is checked as a 64-bit value before it is narrowed to int, so the cast cannot wrap.
    const qint64 code = bodyInt(c.body, "code", false).value_or(0);
    if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
        badRequest(QStringLiteral("\"code\" is out of range"));
    f.code = static_cast<int>(code);
    f.delayMs = static_cast<int>(bodyInt(c.body, "delayMs", false).value_or(0));
    const auto bad = c.body.find("badJson");
    f.badJson = bad != c.body.end() && bad->is_boolean() && bad->get<bool>();
    // "data" is taken whenever the key is present, whatever its JSON type.
    if (const auto data = c.body.find("data"); data != c.body.end())
        f.data = *data;
    if (f.remaining < 1 || f.remaining > 1000)
        badRequest(QStringLiteral("\"count\" must lie between 1 and 1000"));
    // A status of 0, the value used when "status" is absent, passes. Any other status must lie
    // between 200 and 599.
    if (f.status != 0 && (f.status < 200 || f.status > 599))
        badRequest(QStringLiteral("\"status\" must be an HTTP status"));
    if (f.delayMs < 0 || f.delayMs > 120000)
        badRequest(QStringLiteral("\"delayMs\" must lie between 0 and 120000"));
    // The fault must set at least one effect. For example, {"path": "/v1/x", "count": 2} alone is
    // refused here.
    if (!f.status && !f.code && !f.delayMs && !f.badJson && !f.data)
        badRequest(QStringLiteral("Give \"status\", \"code\", \"delayMs\", \"badJson\" or \"data\""));
    // Faults are appended, not merged, so several may exist for the same path.
    m_faults.push_back(f);
    return nullptr;
}

// Removes every injected fault, including those with count still left.
Json Simulator::ctlClearFaults(Call&)
{
    m_faults.clear();
    return nullptr;
}

Json Simulator::ctlNodes(Call&)
{
    return Json{{"nodes", m_fleet.status()}};
}

// GET /__sim/accounts -> {"accounts": [...]} (no password hashes)
Json Simulator::ctlAccounts(Call&)
{
    Json list = Json::array();
    // now is taken once, so every account's effective level is computed against the same instant.
    const qint64 now = nowMs();
    for (const auto& a : m_state.accounts())
        list.push_back(Json{{"id", a.id},
                            {"userNumber", a.userNumber},
                            {"role", s(a.role)},
                            {"email", s(a.email)},
                            {"deviceUuid", s(a.deviceUuid)},
                            {"level", a.effectiveLevel(now)},
                            {"expireTime", a.expireTime},
                            {"maxClient", a.maxClient},
                            {"agentNum", a.agentNum},
                            {"sessions", m_state.sessionsOf(a.id).size()}});
    return Json{{"accounts", std::move(list)}};
}

// POST /__sim/accounts/level {"userId", "level", "days"?, "maxClient"?}
Json Simulator::ctlAccountLevel(Call& c)
{
    Account* a = m_state.accountById(*bodyInt(c.body, "userId"));
    if (!a)
        fail(404, 404, QStringLiteral("No such account"));
    // The level is stored as given, and expiry is set to now plus days in milliseconds. With the
    // default of 365 days, that is now + 31,536,000,000 ms, computed in qint64.
    const qint64 level = *bodyInt(c.body, "level");
    const qint64 days = bodyInt(c.body, "days", false).value_or(365);
    a->planLevel = level;
    a->expireTime = nowMs() + days * 24 * 3600 * 1000;
    if (const auto m = bodyInt(c.body, "maxClient", false))
        a->maxClient = std::max<qint64>(1, *m);
    return nullptr;
}

// POST /__sim/oauth {"provider": "google"|"mac", "token", "email"}: the
// provider vouches for this identity token.
Json Simulator::ctlOauth(Call& c)
{
    const QString provider = bodyText(c.body, "provider");
    if (provider != QLatin1String("google") && provider != QLatin1String("mac"))
        badRequest(QStringLiteral("\"provider\" must be \"google\" or \"mac\""));
    const QString token = bodyText(c.body, "token");
    const QString email = bodyText(c.body, "email");
    if (token.isEmpty() || email.isEmpty())
        badRequest(QStringLiteral("\"token\" and \"email\" must not be empty"));
    // The key is "provider:token", for example "google:abc". Sending the same provider and token
    // again replaces the email.
    m_state.oauthTokens[provider + ':' + token] = email;
    return nullptr;
}

// POST /__sim/messages {"list": [MessageItem...]}: what /v1/message answers
// from now on; {"list": null} brings back the built-in messages.
Json Simulator::ctlMessages(Call& c)
{
    const auto list = c.body.find("list");
    // A missing "list" key acts like null: the built-in messages come back.
    if (list == c.body.end() || list->is_null()) {
        m_messages.reset();
        return nullptr;
    }
    try {
        // Parses the list as MessageData only to check it; the result is thrown away. The raw JSON
        // is stored below, and any parse error's text is appended to the 400 message.
        MessageData::fromJson(Json{{"list", *list}});
    } catch (const std::exception& e) {
        badRequest(QStringLiteral("\"list\" must be a list of messages: ") + QString::fromUtf8(e.what()));
    }
    m_messages = *list;
    return nullptr;
}
