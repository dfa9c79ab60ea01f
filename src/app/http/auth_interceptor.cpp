/*
 * Decorates each request with the bearer token and device header from the global app data. AppHttp
 * calls onRequest before every attempt and onError after each failed one; a 401 for the token
 * still held becomes a guest sign-in.
 */
#include "http/auth_interceptor.h"

#include "common/app_logger.h"
#include "common/service_locator.h"
#include "http/guest_login.h"
#include "model/global_data.h"

#include <exception>

void AuthInterceptor::onRequest(QNetworkRequest& request)
{
    const AppData& data = GlobalData::appData();
    if (data.token)
        request.setRawHeader("Authorization", "Bearer " + data.token->toUtf8());
    if (data.userDevice.uuid)
        request.setRawHeader("device", deviceHeaderValue(data.userDevice));
}

QByteArray AuthInterceptor::currentAuthorization()
{
    const AppData& data = GlobalData::appData();
    return data.token ? "Bearer " + data.token->toUtf8() : QByteArray();
}

void AuthInterceptor::onError(std::optional<int> status, const QByteArray& sentAuthorization)
{
    if (status != 401)
        return;
    // A 401 answering an older token is stale: after a new sign-in, or after an earlier 401
    // cleared the token (sent "Bearer X", current empty), nothing is done. With no token on either
    // side, both are empty and the guest sign-in runs.
    if (sentAuthorization != currentAuthorization()) {
        AppLogger::http(QStringLiteral("Ignoring 401 for a token that has been replaced"), AppLogLevel::debug);
        return;
    }
    _handleUnauthorized();
}

void AuthInterceptor::_handleUnauthorized()
{
    AppLogger::http(QStringLiteral("Received 401 Unauthorized, clearing token"), AppLogLevel::warn);
    // Memory only: the next successful sign-in saves a new token.
    GlobalData::appData().token = std::nullopt;
    // Exceptions, including a missing GuestLogin, are logged rather than raised into the request
    // loop.
    try {
        GuestLogin* guest = ServiceLocator::find<GuestLogin>();
        if (!guest)
            throw std::runtime_error("no guest sign-in is registered");
        guest->loginGuest();
    } catch (const std::exception& e) {
        AppLogger::httpError(QStringLiteral("Failed to fallback to guest login"), AppLogger::describe(e));
    }
}

QByteArray AuthInterceptor::deviceHeaderValue(const UserDevice& device)
{
    return QByteArray::fromStdString(device.toJson().dump(-1, ' ', false, Json::error_handler_t::replace)).toBase64();
}
