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

// The setting as a web view reports addresses: host in lower case, encoded
// the same way, so a prefix test compares like with like.
QString normalised(const QString& address)
{
    return QUrl(address).toString(QUrl::FullyEncoded);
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

// The address with the "#" at `hashAt` read as "?": the query members.
QUrlQuery queryWithFragmentAsQuery(QString text, qsizetype hashAt)
{
    if (hashAt >= 0 && hashAt < text.size() && text[hashAt] == QLatin1Char('#'))
        text[hashAt] = QLatin1Char('?');
    return QUrlQuery(QUrl(text).query(QUrl::FullyEncoded));
}

} // namespace

QString generateRandomEmail()
{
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
    std::vector<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), bytes);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString codeChallengeS256(const QString& verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl googleAuthorizationUrl(const AppConfig& config, const QString& state, const QString& codeChallenge)
{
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
    const QString redirect = normalised(redirectUri);
    // An empty setting would make every address the end of the flow.
    if (redirect.isEmpty())
        return std::nullopt;
    const QString text = address.toString(QUrl::FullyEncoded);
    if (!text.startsWith(redirect))
        return std::nullopt;
    return queryWithFragmentAsQuery(text, redirect.size());
}

std::optional<QUrlQuery> appleCallback(const QUrl& address, const QString& redirectUri)
{
    const QString redirect = normalised(redirectUri);
    if (redirect.isEmpty())
        return std::nullopt;
    const QString text = address.toString(QUrl::FullyEncoded);
    const qsizetype at = text.indexOf(redirect + QLatin1Char('#'));
    if (at < 0)
        return std::nullopt;
    return queryWithFragmentAsQuery(text, at + redirect.size());
}

QString callbackValue(const QUrlQuery& query, const QString& key)
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QByteArray formEncode(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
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
        const Json* v = answer.is_object() ? jsonf::member(answer, key) : nullptr;
        return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
    };
    return TokenAnswer{text("id_token"), text("access_token")};
}

} // namespace oauth
