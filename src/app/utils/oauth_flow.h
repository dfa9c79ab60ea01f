// The pieces of the Google and Apple web sign-in that need no window: the
// authorisation addresses, recognising and reading the callback, the random
// sign-in e-mail, the PKCE and state values, and the token request's form
// body and answer.
#pragma once

#include "common/app_config.h"
#include "common/json_fields.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>
#include <utility>

namespace oauth {

// Ten letters a–z drawn uniformly, then "@" and the one sign-in domain.
QString generateRandomEmail();

// An unpredictable value for a URL query: `bytes` random bytes from the
// system's generator in unpadded base64url (32 bytes give 43 characters,
// a valid PKCE code verifier).
QString randomUrlToken(int bytes = 32);
// PKCE "S256": base64url(SHA-256(verifier)) without padding.
QString codeChallengeS256(const QString& verifier);

// The Google authorisation address. `state` and `codeChallenge` are the
// attempt's own values (the provider sends the state back; the challenge
// binds the code to this attempt's verifier).
QUrl googleAuthorizationUrl(const AppConfig& config, const QString& state, const QString& codeChallenge);
// The Apple authorisation address; the answer comes back in the fragment.
QUrl appleAuthorizationUrl(const AppConfig& config, const QString& state);

// The address as the log may show it: no query, no fragment (they carry the
// codes and tokens).
QString withoutQueryAndFragment(const QUrl& address);

// Both flows end only at the redirect page itself: the same scheme, host,
// port and path as the redirect URI (an address that merely holds its text,
// or shares its start, leads elsewhere). nullopt: not the end.
//
// Google's flow ends there with the members in the query, or in a fragment
// right after the redirect URI (read like a query).
std::optional<QUrlQuery> googleCallback(const QUrl& address, const QString& redirectUri);
// Apple's flow ends there only when the redirect URI is followed by "#"
// (nothing added to its query); the fragment is read like a query.
std::optional<QUrlQuery> appleCallback(const QUrl& address, const QString& redirectUri);
// A member of a callback's query, decoded ("" when absent).
QString callbackValue(const QUrlQuery& query, const QString& key);

// application/x-www-form-urlencoded: every byte outside the unreserved set
// is percent-encoded, so "+", "&" and "=" in a value survive the trip.
QByteArray formEncode(const QList<std::pair<QString, QString>>& fields);

// The token request carries the client secret and the code verifier: only
// https, or plain http to this machine (the local stand-in of the tests).
bool tokenEndpointAllowed(const QUrl& endpoint);

struct TokenAnswer
{
    QString idToken;
    QString accessToken;
};
// "id_token" and "access_token" of the token answer ("" for a missing or
// non-text member).
TokenAnswer parseTokenAnswer(const Json& answer);

} // namespace oauth
