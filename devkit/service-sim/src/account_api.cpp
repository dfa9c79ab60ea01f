// Account endpoints: sign-in of every kind, profile, devices, messages,
// free VIP time, web token, update check, QR sign-in, e-mailed codes,
// invitation codes and the address lookup.
#include "simulator.h"

#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_session.h"

#include <QRegularExpression>
#include <QVersionNumber>

using sim::badRequest;
using sim::bodyInt;
using sim::bodyText;
using sim::fail;
using sim::nowMs;
using sim::q;
using sim::s;

namespace {

// One day is 86,400,000 ms; the trial is three days, 259,200,000 ms.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
constexpr qint64 kTrialMs = 3 * kDayMs;
constexpr qint64 kFreeTimeMs = 3600LL * 1000; // the daily free VIP hour
constexpr qint64 kShareRewardMs = kDayMs;     // for both sides of an invitation
// Codes passed as the second argument of fail() below, one per kind of refusal: no matching
// sign-up, conflicts, unverified provider tokens, bad codes and missing records.
constexpr int kNotSignedUp = 1002;
constexpr int kConflict = 1003;
constexpr int kNotVerified = 1004;
constexpr int kBadCode = 1005;
constexpr int kNotFound = 1006;

bool validEmail(const QString& email)
{
    // Static, so the pattern is compiled once and reused by every call.
    static const QRegularExpression re(QStringLiteral("^[^@\\s]{1,64}@[^@\\s]+\\.[^@\\s]+$"));
    return email.size() <= 254 && re.match(email).hasMatch();
}

// Lengths are counted in UTF-16 units; 6 to 128 are accepted.
void checkNewPassword(const QString& password)
{
    if (password.size() < 6)
        badRequest(QStringLiteral("The password must have at least 6 characters"));
    if (password.size() > 128)
        badRequest(QStringLiteral("The password must have at most 128 characters"));
}

// Level 0 or below is free, levels 1 and 2 are vip, and 3 and above are premium.
QString vipType(qint64 level)
{
    if (level <= 0)
        return QStringLiteral("free");
    return level >= 3 ? QStringLiteral("premium") : QStringLiteral("vip");
}

// The session's device record from the client's device description.
Json sessionDevice(const UserDevice& d)
{
    // Copies only the fields the session record keeps.
    SessionDevice sd;
    sd.appVersionName = d.appVersionName;
    sd.appVersionCode = d.appVersionCode;
    sd.osType = d.osType;
    sd.osVersion = d.osVersion;
    sd.osName = d.osName;
    sd.deviceName = d.deviceName;
    sd.model = d.model;
    sd.brand = d.brand;
    sd.language = d.language;
    sd.uuid = d.uuid;
    sd.deviceCountry = d.deviceCountry;
    return sd.toJson();
}

// Keeps the first six characters. A token shorter than that is shown whole, followed by the dots.
QString maskToken(const QString& token)
{
    return token.left(6) + QStringLiteral("...");
}

} // namespace

// Returns the guest account already tied to this device uuid. Failing that, it creates one whose
// trial period starts now.
Account& Simulator::guestFor(const QString& uuid)
{
    if (Account* a = m_state.guestForDevice(uuid))
        return *a;
    Account a;
    a.role = QStringLiteral("guest");
    a.deviceUuid = uuid;
    a.createTime = nowMs();
    a.grant(kTrialMs, a.createTime);
    return m_state.addAccount(std::move(a));
}

Json Simulator::userData(const Account& a, const Session* session) const
{
    // The level is taken at the current time, and vipType follows from it.
    const qint64 level = a.effectiveLevel(nowMs());
    UserData u;
    u.token = session ? std::optional<QString>(session->token) : std::nullopt;
    u.id = a.id;
    u.eid = session ? std::optional<qint64>(session->eid) : std::nullopt;
    u.userNumber = a.userNumber;
    const bool guest = a.role == QLatin1String("guest");
    u.username = guest ? QStringLiteral("Guest %1").arg(a.userNumber) : a.email;
    u.email = guest ? std::nullopt : std::optional<QString>(a.email);
    u.displayName = guest ? QStringLiteral("Guest") : a.email.section('@', 0, 0);
    u.havePassword = !a.passwordHash.isEmpty();
    u.role = a.role;
    u.level = level;
    u.vipType = vipType(level);
    u.expireTime = a.expireTime;
    u.status = 1;
    u.agentNum = a.agentNum;
    u.freeTime = a.freeTimeTotal;
    u.earn = 0;
    return u.toJson();
}

// Opens a session for the device and answers with the profile of the session's account, token
// included.
Json Simulator::signIn(Account& account, const QString& deviceUuid, const Json& device)
{
    Session& session = m_state.openSession(account, deviceUuid, device);
    Account* a = m_state.accountById(session.userId);
    return userData(*a, &session);
}

// Dispatches on loginType. Every branch ends either in a signed-in profile or in a refusal through
// badRequest or fail.
Json Simulator::login(Call& c)
{
    const QString type = bodyText(c.body, "loginType");
    const QString account = bodyText(c.body, "account");
    if (account.isEmpty() || account.size() > 4096)
        badRequest(QStringLiteral("\"account\" must be a non-empty text"));
    std::optional<UserDevice> device;
    // A device object in the body wins over the call's own device. A malformed one is refused with
    // the decoder's message.
    if (const auto d = c.body.find("device"); d != c.body.end() && !d->is_null()) {
        if (!d->is_object())
            badRequest(QStringLiteral("\"device\" must be an object"));
        try {
            device = UserDevice::fromJson(*d);
        } catch (const DecodeError& e) {
            badRequest(QStringLiteral("\"device\" is malformed: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    if (!device)
        device = c.device;
    // Without a uuid, the session is opened under an empty one, except in the guest branch below.
    QString uuid = device && device->uuid ? *device->uuid : QString();
    const Json sd = device ? sessionDevice(*device) : Json::object();

    // All three types end with the device signed in as its guest. Logout first ends the current
    // session; delete first removes the signed-in account, and refuses when there is none.
    if (type == QLatin1String("guest") || type == QLatin1String("logout") || type == QLatin1String("delete")) {
        // "account" is the device's uuid.
        if (uuid.isEmpty())
            uuid = account;
        if (type == QLatin1String("logout") && c.session)
            m_state.endSession(c.session->token);
        if (type == QLatin1String("delete")) {
            if (!c.account)
                fail(401, 401, QStringLiteral("Unauthorized"));
            m_state.removeAccount(c.account->id);
            c.account = nullptr;
            c.session = nullptr;
        }
        // The guest is looked up by account, the text the client sent, even when a device uuid was
        // found.
        return signIn(guestFor(account), uuid, sd);
    }
    if (type == QLatin1String("email")) {
        const QString password = bodyText(c.body, "password");
        Account* a = m_state.accountByEmail(account.trimmed());
        // An unknown address, an account without a password and a wrong password all give the same
        // message.
        if (!a || a->passwordHash.isEmpty() || !sim::verifyPassword(password, a->passwordHash))
            fail(200, kNotSignedUp, QStringLiteral("Incorrect e-mail address or password"));
        return signIn(*a, uuid, sd);
    }
    // A new address must pass validEmail and the password rules and must not be registered yet;
    // the new account starts with the trial.
    if (type == QLatin1String("regEmail")) {
        const QString email = account.trimmed();
        const QString password = bodyText(c.body, "password");
        if (!validEmail(email))
            badRequest(QStringLiteral("Please enter a valid e-mail address"));
        checkNewPassword(password);
        if (m_state.accountByEmail(email))
            fail(200, kConflict, QStringLiteral("This e-mail address is already registered"));
        Account a;
        a.role = QStringLiteral("user");
        a.email = email;
        a.passwordHash = sim::hashPassword(password);
        a.createTime = nowMs();
        a.grant(kTrialMs, a.createTime);
        return signIn(m_state.addAccount(std::move(a)), uuid, sd);
    }
    // The key is the type, a colon and the sent token. The vouched e-mail is reused for an
    // existing account, or else becomes a new user with the trial.
    if (type == QLatin1String("google") || type == QLatin1String("mac")) {
        // The identity token must be one the provider vouched for (control
        // interface); an unverified token never signs anybody in.
        const auto vouched = m_state.oauthTokens.find(type + ':' + account);
        if (vouched == m_state.oauthTokens.end())
            fail(200, kNotVerified,
                 type == QLatin1String("google") ? QStringLiteral("Google sign-in could not be verified")
                                                 : QStringLiteral("Apple sign-in could not be verified"));
        Account* a = m_state.accountByEmail(vouched->second);
        if (!a) {
            Account n;
            n.role = QStringLiteral("user");
            n.email = vouched->second;
            n.provider = type;
            n.createTime = nowMs();
            n.grant(kTrialMs, n.createTime);
            a = &m_state.addAccount(std::move(n));
        }
        return signIn(*a, uuid, sd);
    }
    // account carries the checkToken of a code made by qrCreate. A code is accepted only while it
    // is unused, unexpired and confirmed with a user id, and it is then used up.
    if (type == QLatin1String("qrcode")) {
        const qint64 now = nowMs();
        for (auto& code : m_qr) {
            if (code.checkToken != account)
                continue;
            if (code.used || code.expireTime <= now)
                fail(200, kBadCode, QStringLiteral("The QR code has expired"));
            if (code.userId <= 0)
                fail(200, kBadCode, QStringLiteral("The QR code has not been confirmed"));
            Account* a = m_state.accountById(code.userId);
            if (!a)
                fail(200, kNotFound, QStringLiteral("The account no longer exists"));
            code.used = true;
            return signIn(*a, uuid, sd);
        }
        fail(200, kBadCode, QStringLiteral("Unknown QR code"));
    }
    // The type is cut to 40 characters in the message.
    badRequest(QStringLiteral("Unknown loginType \"%1\"").arg(type.left(40)));
}

// Lists every session of the signed-in account. Role, level and expiry come from the account and
// are the same on each entry, while invalid marks the sessions that have expired by now.
Json Simulator::userSession(Call& c)
{
    const qint64 now = nowMs();
    const qint64 level = c.account->effectiveLevel(now);
    Json list = Json::array();
    for (Session* x : m_state.sessionsOf(c.account->id)) {
        UserSessionItem item;
        item.userId = x->userId;
        // Other devices' tokens are never handed out.
        item.token = x == c.session ? x->token : maskToken(x->token);
        item.createTime = x->createTime;
        item.ttl = x->ttlSeconds;
        item.invalid = x->expired(now);
        item.role = c.account->role;
        item.level = level;
        item.expireTime = c.account->expireTime;
        item.device = SessionDevice::fromJson(x->device);
        list.push_back(item.toJson());
    }
    return Json{{"maxClient", c.account->maxClient}, {"list", std::move(list)}};
}

// eid is optional in the body. Without it, or without a matching session of this account, the call
// is refused; a match ends that session and returns null data.
Json Simulator::kickDevice(Call& c)
{
    const auto eid = bodyInt(c.body, "eid", false);
    if (!eid)
        fail(200, kNotFound, QStringLiteral("This device cannot be signed out"));
    for (Session* x : m_state.sessionsOf(c.account->id)) {
        if (x->eid == *eid) {
            m_state.endSession(x->token);
            return nullptr;
        }
    }
    fail(200, kNotFound, QStringLiteral("No such device"));
}

// A stored list, when there is one, is returned as is. Otherwise three unread messages are built,
// ids 3, 2 and 1, aged one hour, two days and seven days, newest first.
Json Simulator::messages(Call&)
{
    if (m_messages)
        return Json{{"list", *m_messages}};
    const qint64 now = nowMs();
    MessageData data;
    data.list = std::vector<MessageItem>{};
    auto add = [&](qint64 id, const QString& title, const QString& content, std::optional<QString> url, qint64 type,
                   qint64 age) {
        MessageItem m;
        m.id = id;
        m.title = title;
        m.content = content;
        m.url = std::move(url);
        m.type = type;
        m.createTime = now - age;
        m.isRead = false;
        data.list->push_back(std::move(m));
    };
    // Only the newest message carries a link, to the news page on the configured web site.
    add(3, QStringLiteral("New nodes in Asia"),
        QStringLiteral("Tokyo and Singapore are now open. Read what changed on our site."),
        m_opt.webSite + QStringLiteral("/news/new-nodes-asia"), 2, 3600LL * 1000);
    add(2, QStringLiteral("Daily free VIP time"),
        QStringLiteral("Open the app once a day to receive one hour of free VIP time."), std::nullopt, 1, 2 * kDayMs);
    add(1, QStringLiteral("Welcome to Corvane"), QStringLiteral("Thank you for choosing Corvane."), std::nullopt, 1,
        7 * kDayMs);
    return data.toJson();
}

// Grants one free hour at most once per UTC day. The first call of a day adds 3,600,000 ms to the
// total and to the plan and reports quantity 1; later calls that day leave quantity and time
// unset.
Json Simulator::freeTime(Call& c)
{
    FreeTime ft;
    const QString today = sim::utcDay();
    if (c.account->lastFreeTimeDay != today) {
        c.account->lastFreeTimeDay = today;
        c.account->freeTimeTotal += kFreeTimeMs;
        c.account->grant(kFreeTimeMs, nowMs());
        ft.quantity = 1;
        ft.time = kFreeTimeMs;
    }
    return ft.toJson();
}

// A fresh random token on each call, which is also put into the recharge link.
Json Simulator::webToken(Call&)
{
    WebTokenData w;
    w.token = sim::randomHex(16);
    w.recharge = m_opt.webSite + QStringLiteral("/recharge?webToken=") + *w.token;
    w.help = m_opt.webSite + QStringLiteral("/help");
    return w.toJson();
}

// Newer means a higher version, or the same version with a higher build when the client sent one.
// Latest 1.3 against 1.2.9 is newer; 1.3 build 40 against 1.3 build 41 is not. isForce is passed
// on only when there is an update.
Json Simulator::appVersion(Call& c)
{
    const QString version = bodyText(c.body, "appVersion", false);
    const auto build = bodyInt(c.body, "appBuild", false);
    const auto& u = m_state.update;
    const QVersionNumber mine = QVersionNumber::fromString(version);
    const QVersionNumber latest = QVersionNumber::fromString(u.latestVersion);
    const int cmp = QVersionNumber::compare(latest, mine);
    const bool newer = cmp > 0 || (cmp == 0 && build && u.latestBuild > *build);
    UpdateModel m;
    m.newAppVersion = u.latestVersion;
    m.newAppBuild = u.latestBuild;
    m.updateTitle = u.title;
    m.updateContent = u.content;
    m.isForce = newer && u.isForce;
    m.hasNewVersion = newer;
    m.showDialog = newer;
    m.appId = QStringLiteral("com.corvane");
    // Without a configured URL, the appcast file on the web site is given.
    m.appUrl = u.appUrl.isEmpty() ? m_opt.webSite + QStringLiteral("/appcast.xml") : u.appUrl;
    return m.toJson();
}

// Codes more than an hour past expiry are dropped first, so the list does not keep growing. The
// new code expires after qrTtlSeconds.
Json Simulator::qrCreate(Call&)
{
    const qint64 now = nowMs();
    std::erase_if(m_qr, [now](const QrCode& x) { return x.expireTime + 3600LL * 1000 < now; });
    QrCode code;
    code.checkToken = sim::randomHex(16);
    code.expireTime = now + m_opt.qrTtlSeconds * 1000;
    m_qr.push_back(code);
    return Json{{"checkToken", s(code.checkToken)},
                {"url", s(m_opt.webSite + QStringLiteral("/qrlogin?checkToken=") + code.checkToken)}};
}

// An unknown token is reported as expired, and userId is 0 unless the code is live.
Json Simulator::qrCheck(Call& c)
{
    const QString token = bodyText(c.body, "checkToken");
    const qint64 now = nowMs();
    for (const auto& code : m_qr) {
        if (code.checkToken == token) {
            const bool expired = code.used || code.expireTime <= now;
            return Json{{"isExpired", expired}, {"userId", expired ? 0 : code.userId}};
        }
    }
    return Json{{"isExpired", true}, {"userId", 0}};
}

// Drops codes more than an hour past expiry and uses up earlier codes of the same address,
// ignoring case. It then stores a new six-digit code and returns nothing to the caller.
Json Simulator::sendEmailCode(Call& c)
{
    const QString email = bodyText(c.body, "email").trimmed();
    if (!validEmail(email))
        badRequest(QStringLiteral("Please enter a valid e-mail address"));
    const qint64 now = nowMs();
    std::erase_if(m_emailCodes, [now](const EmailCode& x) { return x.expireTime + 3600LL * 1000 < now; });
    // A new code replaces the earlier ones of the same address.
    for (auto& x : m_emailCodes)
        if (x.email.compare(email, Qt::CaseInsensitive) == 0)
            x.used = true;
    EmailCode code;
    code.email = email;
    code.code = sim::randomDigits(6);
    code.createTime = now;
    code.expireTime = now + m_opt.emailCodeTtlSeconds * 1000;
    m_emailCodes.push_back(code);
    return nullptr;
}

// Checks the last live code of the address, and each wrong code costs an attempt. The code is
// checked before the account is looked up; on success the code is used up, the password replaced
// and all of the account's sessions ended.
Json Simulator::forgetPassword(Call& c)
{
    const QString email = bodyText(c.body, "email").trimmed();
    const QString password = bodyText(c.body, "password");
    const QString code = bodyText(c.body, "code").trimmed();
    checkNewPassword(password);
    const qint64 now = nowMs();
    EmailCode* live = nullptr;
    for (auto& x : m_emailCodes)
        if (!x.used && x.expireTime > now && x.email.compare(email, Qt::CaseInsensitive) == 0)
            live = &x;
    if (!live || live->attemptsLeft <= 0)
        fail(200, kBadCode, QStringLiteral("The verification code has expired, please request a new one"));
    // A constant-time comparison, so the time taken does not depend on where the two codes differ.
    if (!sim::constantTimeEquals(live->code.toUtf8(), code.toUtf8())) {
        // The attempt that brings attemptsLeft to zero also uses the code up, so a new code must
        // be requested.
        if (--live->attemptsLeft <= 0)
            live->used = true;
        fail(200, kBadCode, QStringLiteral("Incorrect verification code"));
    }
    Account* a = m_state.accountByEmail(email);
    if (!a)
        fail(200, kNotFound, QStringLiteral("No account uses this e-mail address"));
    live->used = true;
    a->passwordHash = sim::hashPassword(password);
    // A new password signs every device out.
    m_state.endSessionsOf(a->id);
    return nullptr;
}

// Finds the inviter by user number and refuses the caller's own code and a second entry. Otherwise
// both sides get one day and the inviter's count rises by one.
Json Simulator::enterShareCode(Call& c)
{
    const qint64 number = bodyInt(c.body, "userNumber").value_or(0);
    Account* inviter = number > 0 ? m_state.accountByNumber(number) : nullptr;
    if (!inviter)
        fail(200, kNotFound, QStringLiteral("Invalid invitation code"));
    if (inviter->id == c.account->id)
        fail(200, kConflict, QStringLiteral("You cannot enter your own invitation code"));
    if (c.account->invitedBy != 0)
        fail(200, kConflict, QStringLiteral("You have already entered an invitation code"));
    const qint64 now = nowMs();
    c.account->invitedBy = inviter->id;
    c.account->grant(kShareRewardMs, now);
    inviter->agentNum += 1;
    inviter->grant(kShareRewardMs, now);
    return nullptr;
}

// Only the ip depends on the request, taken from the peer address; every other field is fixed.
Json Simulator::geoIp(Call& c)
{
    Json data = Json::object();
    data["ip"] = s(c.req.peer.toString());
    data["country"] = "United States";
    data["countryCode"] = "US";
    data["region"] = "California";
    data["city"] = "Los Angeles";
    data["isp"] = "Corvane Simulated Network";
    data["lat"] = 34.0522;
    data["lon"] = -118.2437;
    return data;
}
