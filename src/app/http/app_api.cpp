/*
 * Builds the request for each backend endpoint and hands it to AppHttp. Typed endpoints go through
 * post or get, which unwrap the {"code","msg","data"} envelope into the model type. Node
 * configuration, node auth, kill-switch and telemetry use postRaw and get the decoded answer
 * unchecked; only node configuration is then checked here, by nodeConfigFromAnswer, after
 * withConfigVersionParams has set the version fields on its body.
 */
#include "http/app_api.h"

#include "common/app_version.h"
#include "http/app_http.h"

QCoro::Task<UserData> AppApi::login(Json body)
{
    return AppHttp::getInstance().post<UserData>(QStringLiteral("/v1/user/login"), std::move(body));
}

QCoro::Task<UserData> AppApi::getUserInfo()
{
    return AppHttp::getInstance().get<UserData>(QStringLiteral("/v1/user"));
}

QCoro::Task<UserSession> AppApi::getUserSession()
{
    return AppHttp::getInstance().get<UserSession>(QStringLiteral("/v1/user/user_session"));
}

QCoro::Task<Json> AppApi::kickOut(std::optional<qint64> eid)
{
    // The device id goes out as JSON null when absent, so the "eid" key is always in the body.
    return AppHttp::getInstance().post(QStringLiteral("/v1/user/kick_device"), Json{{"eid", jsonf::orNull(eid)}});
}

QCoro::Task<MessageData> AppApi::getMessage()
{
    return AppHttp::getInstance().get<MessageData>(QStringLiteral("/v1/message"));
}

QCoro::Task<FreeTime> AppApi::getFreeTime()
{
    return AppHttp::getInstance().post<FreeTime>(QStringLiteral("/v1/user/get_free_time"), Json::object());
}

QCoro::Task<WebTokenData> AppApi::getWebToken()
{
    return AppHttp::getInstance().post<WebTokenData>(QStringLiteral("/web/user/token"));
}

QCoro::Task<UpdateModel> AppApi::updateVersion(Json body)
{
    return AppHttp::getInstance().post<UpdateModel>(QStringLiteral("/v1/app/version"), std::move(body));
}

QCoro::Task<Json> AppApi::getLoginQrCode()
{
    return AppHttp::getInstance().post(QStringLiteral("/v1/getLoginQrCode"));
}

QCoro::Task<Json> AppApi::checkLoginQrCode(QString checkToken)
{
    return AppHttp::getInstance().post(QStringLiteral("/v1/checkLoginQrCode"),
                                       Json{{"checkToken", jsonf::text(checkToken)}});
}

QCoro::Task<Json> AppApi::forgot(QString email, QString password, QString code)
{
    return AppHttp::getInstance().post(
        QStringLiteral("/v1/user/forget_password"),
        Json{{"email", jsonf::text(email)}, {"password", jsonf::text(password)}, {"code", jsonf::text(code)}});
}

QCoro::Task<Json> AppApi::sendCode(QString email)
{
    return AppHttp::getInstance().post(QStringLiteral("/v1/send_email_code"), Json{{"email", jsonf::text(email)}});
}

QCoro::Task<Json> AppApi::enterCode(qint64 userNumber)
{
    // The code travels as a JSON number, not text; a caller passing 0 still sends the request.
    return AppHttp::getInstance().post(QStringLiteral("/v2/user/enter_share_code"), Json{{"userNumber", userNumber}});
}

QCoro::Task<VpnNodeList> AppApi::getNodeList()
{
    return AppHttp::getInstance().post<VpnNodeList>(QStringLiteral("/v2/vpn/node/list"),
                                                    Json{{"configVersion", kNodeListConfigVersion}});
}

QCoro::Task<Json> AppApi::getNodeConfig(Json body)
{
    // Awaited by name: g++ 12 may destroy temporaries of a co_await
    // expression twice.
    QCoro::Task<Json> request = AppHttp::getInstance().postRaw(
        QStringLiteral("/vpn/node/config/v5"), withConfigVersionParams(std::move(body), AppVersion::current()));
    const Json answer = co_await request;
    // postRaw skips the envelope check, so nodeConfigFromAnswer does it: an answer of either
    // accepted shape yields just the config object.
    co_return nodeConfigFromAnswer(answer);
}

QCoro::Task<Json> AppApi::getNodeAuth(Json body)
{
    return AppHttp::getInstance().postRaw(QStringLiteral("/v1/vpn/node/auth"), std::move(body));
}

QCoro::Task<Json> AppApi::getKillSwitchConfig(Json body)
{
    return AppHttp::getInstance().postRaw(QStringLiteral("/v1/killswitch/config"), std::move(body));
}

QCoro::Task<Json> AppApi::reportUserTraffic(Json body)
{
    return AppHttp::getInstance().post(QStringLiteral("/v1/user/report_traffic"), std::move(body));
}

QCoro::Task<Json> AppApi::reportConnTelemetry(Json body)
{
    return AppHttp::getInstance().postRaw(QStringLiteral("/v1/user/report_conn_telemetry"), std::move(body));
}

Json AppApi::withConfigVersionParams(Json body, const QString& clientVersion)
{
    // A body that is not an object (null, array, scalar) is replaced with an empty one, dropping
    // its content, so the three keys can be set.
    if (!body.is_object())
        body = Json::object();
    body["clientVersion"] = jsonf::text(clientVersion);
    // Both version keys carry the same constant, 5, overwriting existing keys of these names: a
    // caller's "version": 3 becomes 5.
    body["configVersion"] = kNodeConfigVersion;
    body["version"] = kNodeConfigVersion;
    return body;
}

Json AppApi::nodeConfigFromAnswer(const Json& answer)
{
    auto invalid = [] { return ApiError(ApiError::Kind::invalid, kInvalidNodeConfig); };
    if (!answer.is_object())
        throw invalid();
    const Json* config = nullptr;
    const auto data = answer.find("data");
    // A "data" key marks the envelope form. Its "code" and "msg" must then decode; a wrong JSON
    // type for either surfaces as ApiError decode rather than DecodeError.
    if (data != answer.end()) {
        std::optional<qint64> code;
        std::optional<QString> msg;
        try {
            code = jsonf::optInt(answer, "code");
            msg = jsonf::optText(answer, "msg");
        } catch (const DecodeError& e) {
            throw ApiError(ApiError::Kind::decode, QString::fromUtf8(e.what()));
        }
        // A missing code also fails: {"data": {...}} without "code" throws envelope with an empty
        // message, and {"code": 3, "msg": "busy"} throws with "busy".
        if (!code || *code != 0)
            throw ApiError(ApiError::Kind::envelope, msg.value_or(QString()));
        // A non-object data, e.g. {"code": 0, "data": null}, leaves config unset and ends in the
        // invalid error below.
        if (data->is_object()) {
            const auto c = data->find("config");
            if (c != data->end())
                config = &*c;
        }
    } else {
        const auto c = answer.find("config");
        if (c != answer.end())
            config = &*c;
    }
    if (!config || !config->is_object())
        throw invalid();
    return *config;
}

Json AppApi::signInBody(const QString& loginType, const QString& account, const std::optional<QString>& password,
                        const std::optional<QString>& email, const UserDevice& device)
{
    Json body = Json::object();
    body["loginType"] = jsonf::text(loginType);
    body["account"] = jsonf::text(account);
    if (password)
        body["password"] = jsonf::text(*password);
    if (email)
        body["email"] = jsonf::text(*email);
    // The whole device record is embedded; referrer repeats its osType, null when the device has
    // none.
    body["device"] = device.toJson();
    body["referrer"] = jsonf::orNull(device.osType);
    return body;
}
