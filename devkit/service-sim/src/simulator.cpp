/*
 * Implements the simulated service's request path. The constructor wires the HTTP server to handle
 * and sets up a debounced save timer and both route tables. start loads the state file, or seeds
 * and writes a fresh one, then starts the node fleet and listens. Each request goes through the
 * loopback check for control paths, any injected fault for its path, route lookup, parsing of the
 * body, the device header and the bearer token, the auth check and the endpoint. It ends with a
 * journal entry for non-control paths and a delayed state save after changes.
 */
#include "simulator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTextStream>

using sim::fail;
using sim::nowMs;
using sim::q;
using sim::s;

namespace {

// The journal drops its oldest entry once it holds more than this many, so memory stays bounded
// across long runs.
constexpr std::size_t kJournalCap = 5000;
constexpr int kSaveDelayMs = 100;

HttpResponse jsonResponse(int status, const Json& body)
{
    return HttpResponse{status, "application/json", QByteArray::fromStdString(body.dump()), 0};
}

// The body as the journal keeps it: passwords and identity tokens left out.
Json redacted(const Json& body, const QString& path)
{
    if (!body.is_object())
        return body;
    Json out = body;
    if (out.contains("password"))
        out["password"] = "<redacted>";
    // Only the login path's account member is hidden, and only for the token-based login types; an
    // e-mail login keeps its address visible.
    if (path == QLatin1String("/v1/user/login")) {
        const std::string type = out.value("loginType", std::string());
        if (type == "google" || type == "mac" || type == "qrcode")
            out["account"] = "<redacted>";
    }
    return out;
}

} // namespace

Simulator::Simulator(SimOptions options, QObject* parent)
    : QObject(parent)
    , m_opt(std::move(options))
    , m_state(m_opt.stateDir)
    , m_fleet(m_opt.corePath, QDir(m_opt.stateDir).filePath(QStringLiteral("nodes")))
    , m_server([this](const HttpRequest& req) { return handle(req); })
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    // Save failures are only logged; the state in memory is kept, and the next persist writes the
    // whole state again.
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (!m_state.save())
            QTextStream(stderr) << "service-sim: cannot write " << m_state.filePath() << Qt::endl;
    });
    installRoutes();
    installControlRoutes();
}

Simulator::~Simulator()
{
    stop();
}

bool Simulator::start(quint16 port, QString* error)
{
    // The folder must exist before load or save, which keep their file inside it.
    if (!QDir().mkpath(m_opt.stateDir)) {
        *error = QStringLiteral("cannot create the state folder %1").arg(m_opt.stateDir);
        return false;
    }
    QString loadError;
    bool loaded = false;
    // An exception from load joins the same error path as a reported failure, so a damaged file
    // gives a readable message.
    try {
        loaded = m_state.load(&loadError);
    } catch (const std::exception& e) {
        loadError = QStringLiteral("the state file is damaged (%1)").arg(QString::fromUtf8(e.what()));
    }
    // false with no error text means no file existed: the service starts from the seeded accounts
    // and writes them at once, so the next start finds them. false with error text stops the start
    // and leaves the file untouched.
    if (!loaded) {
        if (!loadError.isEmpty()) {
            *error = QStringLiteral("cannot read %1: %2").arg(m_state.filePath(), loadError);
            return false;
        }
        seed();
        if (!m_state.save()) {
            *error = QStringLiteral("cannot write %1").arg(m_state.filePath());
            return false;
        }
    }
    // The node fleet is started before listening, so requests can only arrive once the nodes run.
    if (!m_fleet.start(error))
        return false;
    if (!m_server.listen(port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(m_server.errorString());
        return false;
    }
    return true;
}

void Simulator::stop()
{
    m_fleet.stop();
    // Only a pending delayed save is flushed; when the timer is idle, nothing is awaiting a write.
    if (m_saveTimer.isActive()) {
        m_saveTimer.stop();
        m_state.save();
    }
}

QString Simulator::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
}

void Simulator::persist()
{
    // Restarting the single-shot timer pushes the write 100 ms past the latest change, so a burst
    // of requests costs one save.
    m_saveTimer.start();
}

void Simulator::seed()
{
    const qint64 now = nowMs();
    const qint64 year = 365LL * 24 * 3600 * 1000;
    auto add = [&](const char* email, qint64 level, qint64 expire, qint64 maxClient) {
        Account a;
        a.role = QStringLiteral("user");
        a.email = QString::fromUtf8(email);
        a.passwordHash = sim::hashPassword(m_opt.seedPassword);
        a.planLevel = level;
        a.expireTime = expire;
        a.createTime = now;
        a.maxClient = maxClient;
        m_state.addAccount(std::move(a));
    };
    // Expired one day ago, so effectiveLevel reports 0 despite planLevel 1.
    add("free@corvane.test", 1, now - 24LL * 3600 * 1000, 2); // plan ran out: level 0
    add("vip@corvane.test", 1, now + year, 3);
    add("premium@corvane.test", 3, now + year, 5);
}

void Simulator::installRoutes()
{
    // Routes are keyed "METHOD path", e.g. "POST /v1/user/login"; raw routes return their Json as
    // the whole body instead of inside okEnvelope.
    auto add = [this](const char* method, const char* path, bool auth, Json (Simulator::*fn)(Call&), bool raw = false) {
        m_routes[QStringLiteral("%1 %2").arg(QLatin1String(method), QLatin1String(path))] =
            Route{method, auth, [this, fn](Call& c) { return (this->*fn)(c); }, raw};
    };
    add("POST", "/v1/user/login", false, &Simulator::login);
    add("GET", "/v1/user/user_session", true, &Simulator::userSession);
    add("POST", "/v1/user/kick_device", true, &Simulator::kickDevice);
    add("GET", "/v1/message", true, &Simulator::messages);
    add("POST", "/v1/user/get_free_time", true, &Simulator::freeTime);
    add("POST", "/web/user/token", true, &Simulator::webToken);
    add("POST", "/v1/app/version", false, &Simulator::appVersion);
    add("POST", "/v1/getLoginQrCode", false, &Simulator::qrCreate);
    add("POST", "/v1/checkLoginQrCode", false, &Simulator::qrCheck);
    add("POST", "/v1/user/forget_password", false, &Simulator::forgetPassword);
    add("POST", "/v1/send_email_code", false, &Simulator::sendEmailCode);
    add("POST", "/v2/user/enter_share_code", true, &Simulator::enterShareCode);
    add("POST", "/v2/vpn/node/list", true, &Simulator::nodeList);
    add("POST", "/vpn/node/config/v5", true, &Simulator::nodeConfig, true);
    add("POST", "/v1/vpn/node/auth", true, &Simulator::nodeAuth, true);
    add("POST", "/v1/killswitch/config", false, &Simulator::killSwitch, true);
    add("POST", "/v1/user/report_traffic", true, &Simulator::reportTraffic);
    add("POST", "/v1/user/report_conn_telemetry", true, &Simulator::reportTelemetry, true);
    add("GET", "/v1/geoIp", false, &Simulator::geoIp);
    // The profile: the account behind the token.
    m_routes[QStringLiteral("GET /v1/user")] =
        Route{"GET", true, [this](Call& c) { return userData(*c.account, c.session); }, false};
}

void Simulator::record(const HttpRequest& req, const Call* call, int status, const char* note)
{
    Json e = Json::object();
    e["seq"] = ++m_journalSeq;
    e["time"] = nowMs();
    e["method"] = req.method.toStdString();
    e["path"] = s(req.path);
    e["status"] = status;
    const QByteArray auth = req.header("authorization").trimmed();
    // With a Call, its session is used, which handle has already cleared when the account is gone;
    // without one (faults, unknown routes) the token is looked up here.
    const Session* session = call ? call->session
                             : auth.startsWith("Bearer ")
                                 ? m_state.sessionByToken(QString::fromUtf8(auth.mid(7).trimmed()))
                                 : nullptr;
    // Classifies the header: absent is none, a bare "Bearer" (what "Bearer " trims to) is empty, a
    // token with a live session is valid and anything else invalid.
    e["auth"] = !req.hasHeader("authorization") ? "none" : auth == "Bearer" ? "empty" : session ? "valid" : "invalid";
    e["userId"] = session ? Json(session->userId) : Json(nullptr);
    e["device"] = call && call->device && call->device->uuid ? Json(s(*call->device->uuid)) : Json(nullptr);
    e["body"] = call ? redacted(call->body, req.path) : Json(nullptr);
    e["note"] = note;
    m_journal.push_back(std::move(e));
    if (m_journal.size() > kJournalCap)
        m_journal.pop_front();
    QTextStream(stderr) << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << ' ' << req.method << ' '
                        << req.path << ' ' << status << (note[0] ? " " : "") << note << Qt::endl;
}

HttpResponse Simulator::handle(const HttpRequest& req)
{
    const bool control = req.path.startsWith(QLatin1String("/__sim/"));
    // Control paths answer only loopback peers, and such a refusal is not journalled.
    if (control && !req.peer.isLoopback())
        return jsonResponse(403, sim::failEnvelope(403, QStringLiteral("The control interface is loopback only")));

    // Injected faults come first: the request is not served.
    const char* note = "";
    int delayMs = 0;
    if (!control) {
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if (it->path != req.path)
                continue;
            // The fault is copied first because erasing it invalidates the iterator; each matching
            // request spends one use, and the last use removes it.
            const Fault f = *it;
            if (--it->remaining <= 0)
                m_faults.erase(it);
            // A data-only fault replaces the answer with a success carrying that data; if badJson,
            // status or code is also set, the failing branch below wins instead.
            if (f.data && !f.badJson && !f.status && !f.code) {
                HttpResponse r = jsonResponse(200, sim::okEnvelope(*f.data));
                r.delayMs = f.delayMs;
                record(req, nullptr, r.status, "fault");
                return r;
            }
            // Example: code 1001 with no status gives HTTP 200 and service code 1001; status 500
            // alone gives HTTP 500 with code 500.
            if (f.badJson || f.status || f.code) {
                const int status = f.status ? f.status : 200;
                HttpResponse r = f.badJson ? HttpResponse::text(status, "<html>not json</html>", "text/html")
                                           : jsonResponse(status, sim::failEnvelope(f.code ? f.code : status,
                                                                                    QStringLiteral("Injected fault")));
                r.delayMs = f.delayMs;
                record(req, nullptr, r.status, "fault");
                return r;
            }
            // A delay-only fault lets the request be served normally, with the answer held back by
            // delayMs; only the first matching fault applies.
            delayMs = f.delayMs;
            note = "delayed";
            break;
        }
    }

    const auto route = m_routes.find(QString::fromLatin1(req.method) + ' ' + req.path);
    if (route == m_routes.end()) {
        // A path known under another method gets 405 instead of 404.
        bool otherMethod = false;
        for (const auto& [key, r] : m_routes)
            otherMethod = otherMethod || key.section(' ', 1) == req.path;
        const int status = otherMethod ? 405 : 404;
        if (!control)
            record(req, nullptr, status, note);
        HttpResponse r =
            jsonResponse(status, sim::failEnvelope(status, otherMethod ? QStringLiteral("Method not allowed")
                                                                       : QStringLiteral("Not found")));
        r.delayMs = delayMs;
        return r;
    }

    Call call{req};
    int status = 200;
    Json answer;
    try {
        // An empty or blank body leaves call.body as the default empty object, so endpoints can
        // always look members up.
        if (!req.body.trimmed().isEmpty()) {
            call.body = jsonf::parseOutside(req.body);
            if (call.body.is_discarded())
                sim::badRequest(QStringLiteral("The request body is not valid JSON"));
            if (!call.body.is_object())
                sim::badRequest(QStringLiteral("The request body must be a JSON object"));
        }
        if (req.hasHeader("device")) {
            // Base64 errors abort decoding; a failed decode yields null, which then fails the
            // object check with the same message.
            const auto decoded =
                QByteArray::fromBase64Encoding(req.header("device"), QByteArray::AbortOnBase64DecodingErrors);
            const QByteArray& raw = decoded.decoded;
            const Json device = decoded ? jsonf::parseOutside(raw) : Json(nullptr);
            if (!device.is_object())
                sim::badRequest(QStringLiteral("The \"device\" header is not Base64 of a JSON object"));
            try {
                call.device = UserDevice::fromJson(device);
            } catch (const DecodeError& e) {
                sim::badRequest(
                    QStringLiteral("The \"device\" header is malformed: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        const QByteArray auth = req.header("authorization").trimmed();
        if (auth.startsWith("Bearer ")) {
            call.token = QString::fromUtf8(auth.mid(7).trimmed());
            call.session = m_state.sessionByToken(call.token);
            // A token whose session outlived its account counts as no session, so auth-required
            // routes answer 401.
            call.account = call.session ? m_state.accountById(call.session->userId) : nullptr;
            if (!call.account)
                call.session = nullptr;
        }
        if (route->second.needsAuth && !call.session)
            fail(401, 401, QStringLiteral("Unauthorized"));
        Json result = route->second.run(call);
        answer = route->second.raw ? std::move(result) : sim::okEnvelope(std::move(result));
        // GET answers are treated as read-only; every other method, and every control call,
        // schedules a save.
        if (req.method != "GET" || control)
            persist();
    } catch (const sim::ApiFail& f) {
        status = f.httpStatus;
        answer = sim::failEnvelope(f.code, f.msg);
        // Refusals carried with HTTP 200 can change state, e.g. spent attempts, so they are saved
        // too; other statuses are not.
        if (f.httpStatus == 200)
            persist(); // refusals may change state (attempt counters)
    }
    if (!control)
        record(req, &call, status, note);
    HttpResponse r = jsonResponse(status, answer);
    r.delayMs = delayMs;
    return r;
}
