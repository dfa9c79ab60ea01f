// Decorates every service request with the bearer token and the device
// description, and turns a 401 answer into a guest sign-in started in the
// background.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <QByteArray>
#include <optional>

struct UserDevice;

class AuthInterceptor
{
public:
    // Sets "Authorization" (when the token is not null; an empty token still
    // sends "Bearer ") and "device" (when the device has a uuid). Never
    // removes a header an earlier attempt set.
    static void onRequest(QNetworkRequest& request);
    // Runs for every failed attempt; a 401 starts the guest fall-back.
    // `sentAuthorization` is the "Authorization" header the attempt carried:
    // a 401 for a token that has been replaced since says nothing about the
    // current one and is ignored (otherwise answers to requests still in
    // flight during a sign-in wipe the new token and start sign-in after
    // sign-in).
    static void onError(std::optional<int> status, const QByteArray& sentAuthorization = QByteArray());
    static QByteArray currentAuthorization();
    // Clears the token in memory and starts a guest sign-in without waiting.
    static void _handleUnauthorized();

    // Standard Base64 of the UTF-8 JSON text of the whole record.
    static QByteArray deviceHeaderValue(const UserDevice& device);
};
