// The simulated service: routes each request to its endpoint, checks the
// bearer token and the "device" header, applies injected faults, and keeps
// the journal of what was received for the control interface.
#pragma once

#include "http_server.h"
#include "model/user_device.h"
#include "node_fleet.h"
#include "sim_state.h"
#include "sim_util.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <optional>

struct SimOptions
{
    QString stateDir;
    QString corePath;
    // Password of the seeded e-mail accounts (a setting: --seed-password).
    QString seedPassword = QStringLiteral("corvane-demo");
    QString webSite = QStringLiteral("https://www.corvane.com");
    qint64 credentialTtlSeconds = 3600;
    qint64 qrTtlSeconds = 120;
    qint64 emailCodeTtlSeconds = 600;
    // The controller address written into node configurations for the
    // client's core (--client-controller-port); tests running side by side
    // each give their own.
    quint16 clientControllerPort = 9090;
};

class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(SimOptions options, QObject* parent = nullptr);
    ~Simulator() override;

    // Loads or seeds the state, starts the node servers and listens.
    bool start(quint16 port, QString* error);
    void stop();
    QString baseUrl() const;

    HttpResponse handle(const HttpRequest& req);

    // What one request carries once read.
    struct Call
    {
        explicit Call(const HttpRequest& request)
            : req(request)
        {
        }
        const HttpRequest& req;
        Json body = Json::object();
        std::optional<UserDevice> device; // from the "device" header
        Session* session = nullptr;
        Account* account = nullptr;
        QString token;
    };

private:
    using Endpoint = std::function<Json(Call&)>;
    struct Route
    {
        QByteArray method;
        bool needsAuth = false;
        Endpoint run;
        bool raw = false; // the endpoint's answer is the whole body (no envelope)
    };
    struct Fault
    {
        QString path;
        int remaining = 0;
        int status = 0; // 0: the normal status
        int code = 0;   // non-zero: a refusal with this service code (HTTP 200 unless `status`)
        int delayMs = 0;
        bool badJson = false;     // a body that is not JSON
        std::optional<Json> data; // a success answer with this "data" in place of the real one
    };
    struct QrCode
    {
        QString checkToken;
        qint64 expireTime = 0;
        qint64 userId = 0;
        bool used = false;
    };
    struct EmailCode
    {
        QString email;
        QString code;
        qint64 createTime = 0;
        qint64 expireTime = 0;
        int attemptsLeft = 5;
        bool used = false;
    };

    void seed();
    void installRoutes();
    void installControlRoutes();
    void persist();
    void record(const HttpRequest& req, const Call* call, int status, const char* note);

    // Account endpoints (account_api.cpp).
    Json login(Call& c);
    Json signIn(Account& account, const QString& deviceUuid, const Json& device);
    Json userData(const Account& a, const Session* s) const;
    Account& guestFor(const QString& uuid);
    Json userSession(Call& c);
    Json kickDevice(Call& c);
    Json messages(Call& c);
    Json freeTime(Call& c);
    Json webToken(Call& c);
    Json appVersion(Call& c);
    Json qrCreate(Call& c);
    Json qrCheck(Call& c);
    Json sendEmailCode(Call& c);
    Json forgetPassword(Call& c);
    Json enterShareCode(Call& c);
    Json geoIp(Call& c);

    // Node and report endpoints (node_api.cpp).
    Json nodeList(Call& c);
    Json nodeConfig(Call& c);
    Json nodeAuth(Call& c);
    Json killSwitch(Call& c);
    Json reportTraffic(Call& c);
    Json reportTelemetry(Call& c);
    SimNode& requireNode(Call& c, qint64 id);

    // Control interface (control_api.cpp).
    Json ctlRequests(Call& c);
    Json ctlClearRequests(Call& c);
    Json ctlReports(Call& c);
    Json ctlKillSwitch(Call& c);
    Json ctlQrConfirm(Call& c);
    Json ctlQrExpire(Call& c);
    Json ctlEmailCodes(Call& c);
    Json ctlUpdate(Call& c);
    Json ctlExpireCredentials(Call& c);
    Json ctlCredentialTtl(Call& c);
    Json ctlFault(Call& c);
    Json ctlClearFaults(Call& c);
    Json ctlNodes(Call& c);
    Json ctlAccounts(Call& c);
    Json ctlAccountLevel(Call& c);
    Json ctlOauth(Call& c);
    Json ctlMessages(Call& c);

    SimOptions m_opt;
    SimState m_state;
    NodeFleet m_fleet;
    HttpServer m_server;
    std::map<QString, Route> m_routes; // "METHOD path" -> route
    std::deque<Json> m_journal;
    qint64 m_journalSeq = 0;
    std::vector<Fault> m_faults;
    std::vector<QrCode> m_qr;
    std::vector<EmailCode> m_emailCodes;
    // The message list set through the control interface (a MessageData
    // "list"); none: the built-in messages.
    std::optional<Json> m_messages;
    QTimer m_saveTimer;
};
