// The backend's endpoints, one static function each. Each passes its body to
// AppHttp and returns the typed (or raw) answer; failures are ApiError.
#pragma once

#include "common/json_fields.h"
#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_device.h"
#include "model/user_session.h"
#include "model/vpn_node.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class AppApi
{
public:
    static constexpr int kNodeListConfigVersion = 4;
    static constexpr int kNodeConfigVersion = 5;

    static QCoro::Task<UserData> login(Json body);
    static QCoro::Task<UserData> getUserInfo();
    static QCoro::Task<UserSession> getUserSession();
    // `eid` of the device to sign out; null when the session has no device.
    static QCoro::Task<Json> kickOut(std::optional<qint64> eid);
    static QCoro::Task<MessageData> getMessage();
    static QCoro::Task<FreeTime> getFreeTime();
    static QCoro::Task<WebTokenData> getWebToken();
    // Body: "appVersion", "appBuild", "flavor", "osType", "languageCode", "countryCode".
    static QCoro::Task<UpdateModel> updateVersion(Json body);
    // {"checkToken", "url"}
    static QCoro::Task<Json> getLoginQrCode();
    // {"isExpired", "userId"}
    static QCoro::Task<Json> checkLoginQrCode(QString checkToken);
    static QCoro::Task<Json> forgot(QString email, QString password, QString code);
    static QCoro::Task<Json> sendCode(QString email);
    // `userNumber`: the typed invitation code, 0 when it is not a number.
    static QCoro::Task<Json> enterCode(qint64 userNumber);
    static QCoro::Task<VpnNodeList> getNodeList();
    // The node's core configuration. `body` gets the version parameters
    // (clientVersion = AppVersion::current()) added here; fails with
    // "Invalid node config response" for an answer of neither shape.
    static QCoro::Task<Json> getNodeConfig(Json body);
    static QCoro::Task<Json> getNodeAuth(Json body);
    static QCoro::Task<Json> getKillSwitchConfig(Json body);
    static QCoro::Task<Json> reportUserTraffic(Json body);
    static QCoro::Task<Json> reportConnTelemetry(Json body);

    // A copy of `body` with "clientVersion", "configVersion" 5 and "version" 5
    // set (replacing keys of those names).
    static Json withConfigVersionParams(Json body, const QString& clientVersion);
    // The configuration object out of a node-configuration answer: an
    // envelope {"code": 0, "data": {"config": {...}}} or a bare
    // {"config": {...}}. Throws ApiError otherwise.
    static Json nodeConfigFromAnswer(const Json& answer);

    // The sign-in body: "loginType", "account", then "password" and "email"
    // when given, "device" (the whole record) and "referrer" (its osType).
    static Json signInBody(const QString& loginType, const QString& account, const std::optional<QString>& password,
                           const std::optional<QString>& email, const UserDevice& device);

    static inline const QString kInvalidNodeConfig = QStringLiteral("Invalid node config response");
};
