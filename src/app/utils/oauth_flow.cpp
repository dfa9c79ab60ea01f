/*
 * Builds the Google and Apple authorisation addresses by appending form-encoded members to each
 * configured endpoint's own query. It recognises a callback only when its address matches the
 * redirect setting part by part, then reads its members from the query or the fragment. Random
 * values (sign-in e-mail, state and PKCE verifier) come from the system generator, and the
 * challenge is derived from the verifier. The token step is covered by checking the endpoint's
 * scheme and host, encoding the form body and picking the two tokens out of the JSON answer.
 */
#include "utils/oauth_flow.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>

#include <array>
#include <vector>

namespace oauth {

namespace {

// The domain part of the random sign-in e-mail; the service accepts these.
const std::array kEmailDomains{QStringLiteral("Corvane")};
constexpr int kEmailLetters = 10;

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// "https://host" and "https://host/" lead to the same page.
QString pathOf(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// Whether `address` leads to the redirect page itself: scheme, host, port
// and path compared whole. Finding the setting's text somewhere in the
// address is not enough: another site can carry it in its own query, and a
// setting without a path is a prefix of "www.corvane.com.evil.example" and
// of "www.corvane.com@evil.example". QUrl gives scheme and host in lower case.
bool leadsToRedirect(const QUrl& address, const QUrl& redirect)
{
    if (!address.isValid() || !redirect.isValid() || redirect.host().isEmpty())
        return false;
    const QString scheme = redirect.scheme();
    return address.scheme() == scheme && address.host() == redirect.host() &&
           address.port(defaultPort(scheme)) == redirect.port(defaultPort(scheme)) &&
           pathOf(address) == pathOf(redirect);
}

// The redirect setting's own query (usually none) comes back first.
bool keepsRedirectQuery(const QUrl& address, const QUrl& redirect)
{
    const QString own = redirect.query(QUrl::FullyEncoded);
    const QString query = address.query(QUrl::FullyEncoded);
    return own.isEmpty() || query == own || query.startsWith(own + QLatin1Char('&'));
}

QUrl withQuery(const QString& endpoint, const QList<std::pair<QString, QString>>& fields)
{
    QUrl url(endpoint);
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    query += formEncode(fields);
    url.setQuery(QString::fromLatin1(query));
    return url;
}

// A fragment right after the redirect URI (nothing added to its query) is
// read like a query.
QUrlQuery callbackMembers(const QUrl& address, const QUrl& redirect)
{
    if (address.hasFragment() && address.query(QUrl::FullyEncoded) == redirect.query(QUrl::FullyEncoded))
        return QUrlQuery(address.fragment(QUrl::FullyEncoded));
    return QUrlQuery(address.query(QUrl::FullyEncoded));
}

} // namespace

QString generateRandomEmail()
{
    // The system generator is seeded by the operating system and is not reproducible between runs.
    auto* random = QRandomGenerator::system();
    QString local;
    local.reserve(kEmailLetters);
    for (int i = 0; i < kEmailLetters; ++i)
        local += QLatin1Char(char('a' + random->bounded(26)));
    const QString& domain = kEmailDomains[random->bounded(int(kEmailDomains.size()))];
    return local + QLatin1Char('@') + domain;
}

QString randomUrlToken(int bytes)
{
    // Rounds up to whole 32-bit words: 32 bytes take 8 words, 5 bytes take 2 words, and only the
    // first `bytes` bytes are used.
    std::vector<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), bytes);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString codeChallengeS256(const QString& verifier)
{
    // The verifier made by randomUrlToken is pure ASCII, so its Latin-1 form is the exact bytes
    // that get hashed. The 32-byte digest encodes to 43 characters.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl googleAuthorizationUrl(const AppConfig& config, const QString& state, const QString& codeChallenge)
{
    // Asks only for the "email" scope and sends the challenge with method S256, so the later token
    // exchange must present the matching verifier.
    return withQuery(config.googleAuthEndpoint, {
                                                    {"response_type", "code"},
                                                    {"client_id", config.googleClientId},
                                                    {"redirect_uri", config.oauthRedirectUri},
                                                    {"scope", "email"},
                                                    {"state", state},
                                                    {"code_challenge", codeChallenge},
                                                    {"code_challenge_method", "S256"},
                                                });
}

QUrl appleAuthorizationUrl(const AppConfig& config, const QString& state)
{
    // The space in "code id_token" is sent as %20 by formEncode. The fragment response mode is
    // what appleCallback requires.
    return withQuery(config.appleAuthEndpoint, {
                                                   {"response_type", "code id_token"},
                                                   {"client_id", config.appleClientId},
                                                   {"redirect_uri", config.oauthRedirectUri},
                                                   {"state", state},
                                                   {"response_mode", "fragment"},
                                               });
}

QString withoutQueryAndFragment(const QUrl& address)
{
    return address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

std::optional<QUrlQuery> googleCallback(const QUrl& address, const QString& redirectUri)
{
    // An empty setting has no host, so it ends nothing.
    const QUrl redirect(redirectUri);
    if (!leadsToRedirect(address, redirect) || !keepsRedirectQuery(address, redirect))
        return std::nullopt;
    return callbackMembers(address, redirect);
}

std::optional<QUrlQuery> appleCallback(const QUrl& address, const QString& redirectUri)
{
    const QUrl redirect(redirectUri);
    // Unlike Google, Apple's callback must carry a fragment and exactly the redirect setting's own
    // query.
    if (!leadsToRedirect(address, redirect) || !address.hasFragment() ||
        address.query(QUrl::FullyEncoded) != redirect.query(QUrl::FullyEncoded))
        return std::nullopt;
    return callbackMembers(address, redirect);
}

QString callbackValue(const QUrlQuery& query, const QString& key)
{
    // Fully decoded, so "%2B" in the callback comes back as "+".
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QByteArray formEncode(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Example: ("a b", "x+y") becomes "a%20b=x%2By". An empty list gives an empty body, and
        // repeated keys are kept in order.
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

bool tokenEndpointAllowed(const QUrl& endpoint)
{
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return false;
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = endpoint.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

TokenAnswer parseTokenAnswer(const Json& answer)
{
    auto text = [&answer](const char* key) {
        // A non-object answer yields no members, so both tokens come back empty.
        const Json* v = answer.is_object() ? jsonf::member(answer, key) : nullptr;
        return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
    };
    return TokenAnswer{text("id_token"), text("access_token")};
}

} // namespace oauth
