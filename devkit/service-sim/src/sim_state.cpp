/*
 * Keeps the simulator's persistent state in memory and in the file "service-state.json" in the
 * state folder. The state covers accounts, sessions, stored usage reports and telemetry, report
 * nonces per account, last sequence numbers per installation, and the kill switch and update
 * settings. load fills these from the file when it exists, and any member the file lacks keeps its
 * default. save always writes the whole state through QSaveFile with owner-only permissions.
 * Accounts and sessions live in vectors searched linearly, so the pointers and references handed
 * out point into those vectors and may be invalidated by the next add or remove.
 */
#include "sim_state.h"

#include "sim_util.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

using sim::q;
using sim::s;

namespace {

// A missing member or a non-string value gives an empty text.
QString text(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

// Any JSON number, including a fractional one, is read through get<qint64>. A missing or
// non-numeric member gives the fallback.
qint64 integer(const Json& j, const char* key, qint64 fallback = 0)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<qint64>() : fallback;
}

} // namespace

void Account::grant(qint64 ms, qint64 now, qint64 minLevel)
{
    // Time is added from the later of the current expiry and now. An expiry at 100 with now 500
    // and ms 50 gives 550, while an expiry of 1000 gives 1050. The plan level is never lowered.
    expireTime = std::max(expireTime, now) + ms;
    planLevel = std::max(planLevel, minLevel);
}

Json Account::toState() const
{
    return Json{{"id", id},
                {"userNumber", userNumber},
                {"role", s(role)},
                {"email", s(email)},
                {"passwordHash", s(passwordHash)},
                {"deviceUuid", s(deviceUuid)},
                {"provider", s(provider)},
                {"planLevel", planLevel},
                {"expireTime", expireTime},
                {"createTime", createTime},
                {"maxClient", maxClient},
                {"lastFreeTimeDay", s(lastFreeTimeDay)},
                {"freeTimeTotal", freeTimeTotal},
                {"agentNum", agentNum},
                {"invitedBy", invitedBy}};
}

Account Account::fromState(const Json& j)
{
    Account a;
    a.id = integer(j, "id");
    a.userNumber = integer(j, "userNumber");
    a.role = text(j, "role");
    a.email = text(j, "email");
    a.passwordHash = text(j, "passwordHash");
    a.deviceUuid = text(j, "deviceUuid");
    a.provider = text(j, "provider");
    a.planLevel = integer(j, "planLevel");
    a.expireTime = integer(j, "expireTime");
    a.createTime = integer(j, "createTime");
    // States without maxClient get 3.
    a.maxClient = integer(j, "maxClient", 3);
    a.lastFreeTimeDay = text(j, "lastFreeTimeDay");
    a.freeTimeTotal = integer(j, "freeTimeTotal");
    a.agentNum = integer(j, "agentNum");
    a.invitedBy = integer(j, "invitedBy");
    return a;
}

Json Session::toState() const
{
    return Json{{"token", s(token)}, {"userId", userId}, {"createTime", createTime},
                {"ttl", ttlSeconds}, {"eid", eid},       {"deviceUuid", s(deviceUuid)},
                {"device", device}};
}

Session Session::fromState(const Json& j)
{
    Session x;
    x.token = text(j, "token");
    x.userId = integer(j, "userId");
    x.createTime = integer(j, "createTime");
    x.ttlSeconds = integer(j, "ttl", SimState::kSessionTtlSeconds);
    x.eid = integer(j, "eid");
    x.deviceUuid = text(j, "deviceUuid");
    const auto d = j.find("device");
    // The device is kept only when it is a JSON object, and otherwise keeps its default.
    if (d != j.end() && d->is_object())
        x.device = *d;
    return x;
}

SimState::SimState(QString stateDir)
    : m_dir(std::move(stateDir))
{
}

QString SimState::filePath() const
{
    return QDir(m_dir).filePath(QStringLiteral("service-state.json"));
}

bool SimState::load(QString* error)
{
    QFile f(filePath());
    // A missing file returns false and leaves error untouched, unlike the failures below, which
    // set it.
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    const Json root = jsonf::parseOutside(f.readAll());
    if (!root.is_object()) {
        *error = QStringLiteral("the state file is not a JSON object");
        return false;
    }
    // Both counters keep their current values when the file lacks them.
    m_nextUserId = integer(root, "nextUserId", m_nextUserId);
    m_nextEid = integer(root, "nextEid", m_nextEid);
    for (const auto& a : root.value("accounts", Json::array()))
        m_accounts.push_back(Account::fromState(a));
    for (const auto& x : root.value("sessions", Json::array()))
        m_sessions.push_back(Session::fromState(x));
    m_traffic = root.value("trafficReports", Json::array());
    m_telemetry = root.value("telemetry", Json::array());
    // Named, not temporaries: items() only refers to its object.
    const Json nonces = root.value("nonces", Json::object());
    // JSON object keys are text, so user ids are read back from decimal, matching save. Non-string
    // signs are skipped.
    for (const auto& [user, map] : nonces.items())
        for (const auto& [nonce, sign] : map.items())
            if (sign.is_string())
                m_nonces[QString::fromStdString(user).toLongLong()][q(nonce)] = q(sign.get<std::string>());
    const Json seqs = root.value("lastSeq", Json::object());
    for (const auto& [key, seq] : seqs.items())
        if (seq.is_number_integer())
            m_lastSeq[q(key)] = seq;
    const Json ks = root.value("killSwitch", Json::object());
    // The switch counts as on only when the member is an object with useLegacyCore true.
    killSwitch.useLegacyCore = ks.is_object() && ks.value("useLegacyCore", false);
    killSwitch.reason = text(ks, "reason");
    killSwitch.notice = text(ks, "notice");
    killSwitch.nextPollSeconds = integer(ks, "nextPollSeconds", 300);
    for (const auto& p : ks.value("protocols", Json::array()))
        if (p.is_string())
            killSwitch.protocols.push_back(q(p.get<std::string>()));
    const Json up = root.value("update", Json::object());
    // An absent or empty "update" object leaves the update settings at their defaults.
    if (up.is_object() && !up.empty()) {
        update.latestVersion = text(up, "latestVersion");
        update.latestBuild = integer(up, "latestBuild");
        update.title = text(up, "title");
        update.content = text(up, "content");
        update.isForce = up.value("isForce", false);
        update.appUrl = text(up, "appUrl");
    }
    return true;
}

bool SimState::save()
{
    Json root = Json::object();
    root["version"] = 1;
    root["nextUserId"] = m_nextUserId;
    root["nextEid"] = m_nextEid;
    Json accounts = Json::array();
    for (const auto& a : m_accounts)
        accounts.push_back(a.toState());
    root["accounts"] = std::move(accounts);
    Json sessions = Json::array();
    for (const auto& x : m_sessions)
        sessions.push_back(x.toState());
    root["sessions"] = std::move(sessions);
    root["trafficReports"] = m_traffic;
    root["telemetry"] = m_telemetry;
    Json nonces = Json::object();
    for (const auto& [user, map] : m_nonces) {
        Json m = Json::object();
        for (const auto& [nonce, sign] : map)
            m[s(nonce)] = s(sign);
        // The user id becomes a decimal key, which load parses back with toLongLong.
        nonces[std::to_string(user)] = std::move(m);
    }
    root["nonces"] = std::move(nonces);
    Json seqs = Json::object();
    for (const auto& [key, seq] : m_lastSeq)
        seqs[s(key)] = seq;
    root["lastSeq"] = std::move(seqs);
    Json protocols = Json::array();
    for (const auto& p : killSwitch.protocols)
        protocols.push_back(s(p));
    root["killSwitch"] = Json{{"useLegacyCore", killSwitch.useLegacyCore},
                              {"reason", s(killSwitch.reason)},
                              {"notice", s(killSwitch.notice)},
                              {"nextPollSeconds", killSwitch.nextPollSeconds},
                              {"protocols", protocols}};
    root["update"] = Json{{"latestVersion", s(update.latestVersion)},
                          {"latestBuild", update.latestBuild},
                          {"title", s(update.title)},
                          {"content", s(update.content)},
                          {"isForce", update.isForce},
                          {"appUrl", s(update.appUrl)}};

    // The folder is created so the first save into a new state folder works.
    QDir().mkpath(m_dir);
    // QSaveFile writes to a temporary file and commit replaces the old file in one step, so a
    // failed write leaves the previous state in place.
    QSaveFile f(filePath());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Session tokens are HMAC keys of the usage reports, so the file holds
    // them: only the owner may read it.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QByteArray::fromStdString(root.dump(1)));
    return f.commit();
}

Account& SimState::addAccount(Account a)
{
    // An id of 0 takes the next free id. A given id moves the counter past it: with next 5, adding
    // id 9 makes next 10, so later ids never repeat it.
    if (a.id == 0)
        a.id = m_nextUserId++;
    else
        m_nextUserId = std::max(m_nextUserId, a.id + 1);
    if (a.userNumber == 0)
        a.userNumber = newUserNumber();
    m_accounts.push_back(std::move(a));
    // The reference stays valid only until m_accounts next changes.
    return m_accounts.back();
}

Account* SimState::accountById(qint64 id)
{
    for (auto& a : m_accounts)
        if (a.id == id)
            return &a;
    return nullptr;
}

Account* SimState::accountByEmail(const QString& email)
{
    // Only accounts with role "user" match, compared case-insensitively. An empty address never
    // matches.
    for (auto& a : m_accounts)
        if (a.role == QLatin1String("user") && !a.email.isEmpty() && a.email.compare(email, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

Account* SimState::accountByNumber(qint64 number)
{
    for (auto& a : m_accounts)
        if (a.userNumber == number)
            return &a;
    return nullptr;
}

Account* SimState::guestForDevice(const QString& uuid)
{
    for (auto& a : m_accounts)
        if (a.role == QLatin1String("guest") && a.deviceUuid == uuid)
            return &a;
    return nullptr;
}

void SimState::removeAccount(qint64 id)
{
    // Sessions and nonces of the account go with it. Its lastSeq entries, keyed by text, stay.
    endSessionsOf(id);
    std::erase_if(m_accounts, [id](const Account& a) { return a.id == id; });
    m_nonces.erase(id);
}

qint64 SimState::newUserNumber()
{
    auto* gen = QRandomGenerator::system();
    for (;;) {
        // Always an 8-digit number from 10,000,000 to 99,999,999, drawn again until unused.
        const qint64 n = 10'000'000 + gen->bounded(90'000'000);
        if (!accountByNumber(n))
            return n;
    }
}

Session& SimState::openSession(Account& account, const QString& deviceUuid, Json device)
{
    const qint64 now = sim::nowMs();
    // A device holds one session: any earlier session of the same uuid ends, whichever account it
    // belongs to. An empty uuid skips this step.
    if (!deviceUuid.isEmpty())
        std::erase_if(m_sessions, [&](const Session& x) { return x.deviceUuid == deviceUuid; });
    std::erase_if(m_sessions, [&](const Session& x) { return x.expired(now); });
    // Room for the new one: the account's oldest sessions end first.
    for (;;) {
        // The list is fetched afresh on each pass because endSession erases from m_sessions, which
        // invalidates the previous pointers.
        std::vector<Session*> mine = sessionsOf(account.id);
        if (static_cast<qint64>(mine.size()) < std::max<qint64>(account.maxClient, 1))
            break;
        // The token is copied first, since the pointer dies inside endSession.
        const QString oldest = mine.front()->token;
        endSession(oldest);
    }
    Session x;
    x.token = sim::randomHex(32);
    x.userId = account.id;
    x.createTime = now;
    x.ttlSeconds = kSessionTtlSeconds;
    // The eid increases for every session opened and is also written into the stored device
    // object.
    x.eid = m_nextEid++;
    x.deviceUuid = deviceUuid;
    device["eid"] = x.eid;
    x.device = std::move(device);
    m_sessions.push_back(std::move(x));
    return m_sessions.back();
}

Session* SimState::sessionByToken(const QString& token)
{
    if (token.isEmpty())
        return nullptr;
    const qint64 now = sim::nowMs();
    for (auto& x : m_sessions)
        if (sim::constantTimeEquals(x.token.toUtf8(), token.toUtf8()))
            return x.expired(now) ? nullptr : &x;
    return nullptr;
}

void SimState::endSession(const QString& token)
{
    std::erase_if(m_sessions, [&](const Session& x) { return x.token == token; });
}

void SimState::endSessionsOf(qint64 userId)
{
    std::erase_if(m_sessions, [&](const Session& x) { return x.userId == userId; });
}

std::vector<Session*> SimState::sessionsOf(qint64 userId)
{
    std::vector<Session*> out;
    for (auto& x : m_sessions)
        if (x.userId == userId)
            out.push_back(&x);
    // Sorted by createTime ascending, so the front is the oldest session.
    std::sort(out.begin(), out.end(), [](const Session* a, const Session* b) { return a->createTime < b->createTime; });
    return out;
}

void SimState::appendCapped(Json& list, Json item)
{
    list.push_back(std::move(item));
    // Trims from the front: with the cap at N and N+1 items, only the first item is removed.
    if (list.size() > kMaxReports)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxReports));
}

std::optional<QString> SimState::nonceSign(qint64 userId, const QString& nonce) const
{
    const auto u = m_nonces.find(userId);
    if (u == m_nonces.end())
        return std::nullopt;
    const auto n = u->second.find(nonce);
    if (n == u->second.end())
        return std::nullopt;
    return n->second;
}

void SimState::rememberNonce(qint64 userId, const QString& nonce, const QString& sign)
{
    auto& map = m_nonces[userId];
    // When the map is full, the entry at map.begin() is dropped before the new one goes in.
    if (map.size() >= kMaxNoncesPerAccount)
        map.erase(map.begin());
    // Remembering a nonce again overwrites its sign.
    map[nonce] = sign;
}

std::optional<Json> SimState::lastSeq(const QString& key) const
{
    const auto it = m_lastSeq.find(key);
    // Returns a copy of the stored value, or nullopt when the key has never reported.
    return it == m_lastSeq.end() ? std::nullopt : std::optional<Json>(it->second);
}
