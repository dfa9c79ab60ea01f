// Everything the simulated service remembers across restarts: accounts,
// sessions, received reports, the kill switch and the update answer. Kept
// in one JSON file in the state folder, rewritten atomically after changes.
#pragma once

#include "common/json_fields.h"

#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

struct Account
{
    qint64 id = 0;
    qint64 userNumber = 0; // public number, also the invitation code
    QString role;          // "guest" or "user"
    QString email;         // registered accounts
    QString passwordHash;  // sim::hashPassword form; empty: no password
    QString deviceUuid;    // guest accounts: the device they belong to
    QString provider;      // "", "google" or "mac"
    qint64 planLevel = 0;  // level while the plan runs
    qint64 expireTime = 0; // ms
    qint64 createTime = 0; // ms
    qint64 maxClient = 3;
    QString lastFreeTimeDay;  // UTC day of the last free-time grant
    qint64 freeTimeTotal = 0; // ms granted so far
    qint64 agentNum = 0;      // accounts that entered this one's invitation code
    qint64 invitedBy = 0;     // account whose code this one entered

    // The level seen by the client: 0 once the plan has run out.
    qint64 effectiveLevel(qint64 now) const { return expireTime > now ? planLevel : 0; }
    // Extends the plan by `ms` from now or from its end, whichever is later.
    void grant(qint64 ms, qint64 now, qint64 minLevel = 1);

    Json toState() const;
    static Account fromState(const Json& j);
};

struct Session
{
    QString token;
    qint64 userId = 0;
    qint64 createTime = 0; // ms
    qint64 ttlSeconds = 0;
    qint64 eid = 0; // identifies the device for kick_device
    QString deviceUuid;
    Json device = Json::object(); // the SessionDevice record

    bool expired(qint64 now) const { return createTime + ttlSeconds * 1000 <= now; }
    Json toState() const;
    static Session fromState(const Json& j);
};

struct KillSwitchSetting
{
    bool useLegacyCore = false;
    QString reason;
    QString notice;
    qint64 nextPollSeconds = 300;
    std::vector<QString> protocols; // empty: every protocol (and the plain polls)
};

struct UpdateSetting
{
    QString latestVersion = QStringLiteral("1.0.0");
    qint64 latestBuild = 1;
    QString title = QStringLiteral("Corvane update");
    QString content;
    bool isForce = false;
    QString appUrl;
};

class SimState
{
public:
    static constexpr qint64 kSessionTtlSeconds = 30LL * 24 * 3600;
    static constexpr std::size_t kMaxReports = 20000;
    static constexpr std::size_t kMaxNoncesPerAccount = 50000;

    explicit SimState(QString stateDir);

    const QString& dir() const { return m_dir; }
    QString filePath() const;
    // Reads the state file; false when there was none (a fresh state).
    bool load(QString* error);
    // Writes the whole state atomically (0600).
    bool save();

    Account& addAccount(Account a);
    Account* accountById(qint64 id);
    Account* accountByEmail(const QString& email);
    Account* accountByNumber(qint64 number);
    Account* guestForDevice(const QString& uuid);
    void removeAccount(qint64 id);
    std::vector<Account>& accounts() { return m_accounts; }

    // A new session; the device's other sessions end, and the account's
    // oldest ones when it would exceed maxClient.
    Session& openSession(Account& account, const QString& deviceUuid, Json device);
    Session* sessionByToken(const QString& token);
    void endSession(const QString& token);
    void endSessionsOf(qint64 userId);
    std::vector<Session*> sessionsOf(qint64 userId);

    qint64 newUserNumber();

    // Usage reports.
    Json& trafficReports() { return m_traffic; }
    Json& telemetry() { return m_telemetry; }
    void appendCapped(Json& list, Json item);
    // The sign an earlier record with this nonce carried, if any.
    std::optional<QString> nonceSign(qint64 userId, const QString& nonce) const;
    void rememberNonce(qint64 userId, const QString& nonce, const QString& sign);
    // Sequence numbers are JSON integers of either signedness, kept as sent.
    std::optional<Json> lastSeq(const QString& key) const;
    void setLastSeq(const QString& key, Json seq) { m_lastSeq[key] = std::move(seq); }

    KillSwitchSetting killSwitch;
    UpdateSetting update;
    // Identity tokens the OAuth providers vouch for: "<provider>:<token>" -> e-mail.
    std::map<QString, QString> oauthTokens;

private:
    QString m_dir;
    qint64 m_nextUserId = 1001;
    qint64 m_nextEid = 501;
    std::vector<Account> m_accounts;
    std::vector<Session> m_sessions;
    Json m_traffic = Json::array();
    Json m_telemetry = Json::array();
    std::map<qint64, std::map<QString, QString>> m_nonces;
    std::map<QString, Json> m_lastSeq;
};
