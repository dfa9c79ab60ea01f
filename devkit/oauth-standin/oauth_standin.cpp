#include "oauth_standin.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

Q_LOGGING_CATEGORY(lcStandin, "corvane.oauthstandin", QtInfoMsg)

namespace {

// Cap on the bytes buffered for one connection. A larger request is answered with 400 and the
// connection is closed.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;

// 64 random bits written in base 36 (at most 13 characters) after the prefix. These values serve
// as tokens, codes, cookie values and mismatching states.
QString randomText(const char* prefix)
{
    const quint64 n = QRandomGenerator::system()->generate64();
    return QLatin1String(prefix) + QString::number(n, 36);
}

// The PKCE S256 transform: SHA-256 of the verifier, in base64url without padding. A 32-byte hash
// always gives 43 characters, the length googleAuthorize requires of code_challenge.
QString s256(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Form and query values as a provider reads them: "+" is a space.
QUrlQuery formFields(QByteArray encoded)
{
    // QUrlQuery does not read "+" as a space, so each "+" becomes %20 first. "a+b" then decodes to
    // "a b".
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(encoded));
}

QString field(const QUrlQuery& fields, const char* key)
{
    return fields.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

QByteArray encoded(const QString& value)
{
    return QUrl::toPercentEncoding(value);
}

// The paths onConnection may hold unanswered while m_pagesToHold is positive. It matches both
// providers whatever the mode segment is.
bool isSignInPage(const QString& path)
{
    return path.endsWith(QLatin1String("/o/oauth2/v2/auth")) || path.endsWith(QLatin1String("/auth/authorize"));
}

// Reason phrases for the statuses sent here. The 401 from googleToken falls through to "Error".
const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
    }
}

} // namespace

// Each instance creates fresh random tokens and a fresh Apple code, so their values must be read
// through the accessors.
OAuthStandin::OAuthStandin(Clients clients, QObject* parent)
    : QObject(parent)
    , m_clients(std::move(clients))
    , m_googleIdToken(randomText("standin-google-id-"))
    , m_googleAccessToken(randomText("standin-google-access-"))
    , m_appleCode(randomText("standin-apple-code-"))
    , m_appleIdToken(randomText("standin-apple-id-"))
{
    connect(&m_server, &QTcpServer::newConnection, this, &OAuthStandin::onConnection);
}

bool OAuthStandin::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString OAuthStandin::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QString OAuthStandin::googleAuthEndpoint(const QString& mode) const
{
    return baseUrl() + QStringLiteral("/google/") + mode + QStringLiteral("/o/oauth2/v2/auth");
}

QString OAuthStandin::googleTokenEndpoint() const
{
    return baseUrl() + QStringLiteral("/oauth2/v4/token");
}

QString OAuthStandin::appleAuthEndpoint(const QString& mode) const
{
    return baseUrl() + QStringLiteral("/apple/") + mode + QStringLiteral("/auth/authorize");
}

void OAuthStandin::onConnection()
{
    // Drains every pending connection. Each one gets its own buffer, shared with its readyRead
    // lambda, so bytes carry over from one read to the next.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connectionsAccepted;
        const int number = m_connectionsAccepted;
        qCDebug(lcStandin) << "connection" << number << "accepted from port" << socket->peerPort();
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::disconnected, this,
                [number] { qCDebug(lcStandin) << "connection" << number << "closed"; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, number] {
            const QByteArray chunk = socket->readAll();
            m_bytesRead += chunk.size();
            qCDebug(lcStandin) << "connection" << number << "read" << chunk.size() << "bytes";
            *buffer += chunk;
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            // The size check comes before the header-end check, so an oversized buffer is refused
            // even if no blank line has arrived yet.
            if (buffer->size() > kMaxRequestBytes) {
                socket->write(serialise(refuse(400, QStringLiteral("request too large"))));
                socket->disconnectFromHost();
                return;
            }
            if (headEnd < 0)
                return;
            Request request;
            // Lines are split on "\n" and trimmed, so lines ending in "\r\n" parse the same way.
            // "GET /google/ok/o/oauth2/v2/auth?a=1 HTTP/1.1" gives the method GET, the path
            // "/google/ok/o/oauth2/v2/auth" and the query "a=1".
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            const QByteArray target = first.value(1);
            const qsizetype q = target.indexOf('?');
            request.path = QString::fromLatin1(q < 0 ? target : target.left(q));
            request.query = q < 0 ? QByteArray() : target.mid(q + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Without a Content-Length the body is empty. Otherwise it waits for the head, the
            // 4-byte blank line and the body; with headEnd 120 and length 30, that is 154 bytes.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            // After one request the buffer is emptied, and an answered connection is closed, so
            // each connection serves at most one request.
            buffer->clear();
            qCDebug(lcStandin).noquote() << "connection" << number << "request" << request.method << request.path;
            // A held sign-in page gets no reply, and its socket stays open until the peer
            // disconnects.
            if (m_pagesToHold > 0 && isSignInPage(request.path)) {
                --m_pagesToHold;
                ++m_pagesHeld;
                qCDebug(lcStandin) << "connection" << number << "held unanswered";
                return;
            }
            socket->write(serialise(handle(request)));
            socket->disconnectFromHost();
        });
    }
}

OAuthStandin::Response OAuthStandin::handle(const Request& request)
{
    // Routing order: the exact token path first, then /google/<mode>/… and /apple/<mode>/… with
    // parts[1] as the mode, then /decoy. Every other path gets a 404. For example,
    // "/apple/decoy/auth/authorize" gives the mode "decoy".
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (request.path == QLatin1String("/oauth2/v4/token"))
        return googleToken(request);
    if (parts.size() >= 2 && parts[0] == QLatin1String("google") &&
        request.path.endsWith(QLatin1String("/o/oauth2/v2/auth"))) {
        Response page = googleAuthorize(parts[1], request);
        noteAuthorization(request, page);
        return page;
    }
    if (parts.size() >= 2 && parts[0] == QLatin1String("apple") &&
        request.path.endsWith(QLatin1String("/auth/authorize"))) {
        Response page = appleAuthorize(parts[1], request);
        noteAuthorization(request, page);
        return page;
    }
    if (request.path == QLatin1String("/decoy"))
        return decoy();
    // The browser asks for an icon; nothing else is expected.
    Response notFound;
    notFound.status = 404;
    notFound.body = "not here";
    return notFound;
}

void OAuthStandin::noteAuthorization(const Request& request, Response& response)
{
    // Records whether the browser sent back the cookie from an earlier authorize answer. It then
    // sets a new cookie on this answer, whether it is a page, a redirect or a refusal.
    m_lastAuthorizationHadCookie = request.headers.value("cookie").contains("standin_session=");
    response.setCookie = "standin_session=" + randomText("s").toLatin1() + "; Path=/; Max-Age=3600; HttpOnly";
}

// json chooses the error body: a JSON object with error "invalid_request" for the token endpoint,
// or otherwise an HTML page with the reason escaped.
OAuthStandin::Response OAuthStandin::refuse(int status, const QString& why, bool json)
{
    m_refusals.push_back(why);
    Response response;
    response.status = status;
    if (json) {
        response.contentType = "application/json";
        response.body = QJsonDocument(QJsonObject{{"error", "invalid_request"}, {"error_description", why}})
                            .toJson(QJsonDocument::Compact);
    } else {
        response.body = "<!doctype html><title>Refused</title><p>" + why.toHtmlEscaped().toUtf8() + "</p>";
    }
    return response;
}

OAuthStandin::Response OAuthStandin::googleAuthorize(const QString& mode, const Request& request)
{
    // Counted before any check, so refused attempts count too.
    ++m_authorizations;
    const QUrlQuery q = formFields(request.query);
    // The checks run in a fixed order, and the first one that fails decides the refusal text.
    if (request.method != "GET")
        return refuse(405, QStringLiteral("google authorize: not a GET"));
    if (field(q, "response_type") != QLatin1String("code"))
        return refuse(400, QStringLiteral("google authorize: response_type is not \"code\""));
    if (field(q, "client_id") != m_clients.googleClientId)
        return refuse(400, QStringLiteral("google authorize: unknown client_id"));
    if (field(q, "redirect_uri") != m_clients.redirectUri)
        return refuse(400, QStringLiteral("google authorize: redirect_uri is not the registered one"));
    if (field(q, "scope") != QLatin1String("email"))
        return refuse(400, QStringLiteral("google authorize: scope is not \"email\""));
    const QString state = field(q, "state");
    if (state.isEmpty())
        return refuse(400, QStringLiteral("google authorize: no state"));
    const QString challenge = field(q, "code_challenge");
    // 43 characters is the length s256 produces, so a challenge of any other length is refused.
    if (field(q, "code_challenge_method") != QLatin1String("S256") || challenge.size() != 43)
        return refuse(400, QStringLiteral("google authorize: no S256 code_challenge"));

    QByteArray members;
    // The denied mode sends an error in place of a code. The state is still added unless the mode
    // is no-state.
    if (mode == QLatin1String("denied")) {
        members = "error=" + encoded(deniedError());
    } else {
        // Each code is stored unused, together with the challenge it was issued against, for
        // googleToken to check.
        const QString code = randomText("4/standin-code-");
        m_codes.insert(code, IssuedCode{challenge, false});
        members = "code=" + encoded(code) + "&scope=email";
    }
    if (mode == QLatin1String("wrong-state"))
        members += "&state=" + encoded(randomText("other-"));
    else if (mode != QLatin1String("no-state"))
        members += "&state=" + encoded(state);
    // The fragment mode puts the result after "#" instead of "?". Otherwise the target looks like
    // redirectUri + "?code=…&scope=email&state=…".
    const QByteArray target =
        m_clients.redirectUri.toUtf8() + (mode == QLatin1String("fragment") ? "#" : "?") + members;
    // A page that moves on by itself, as the provider's consent page does once
    // the user has chosen an account; it also posts a message to its console.
    Response page;
    page.body = "<!doctype html><title>Sign in</title><p>Signing in…</p><script>"
                "console.log('stand-in: account chosen');"
                "location.replace(" +
                QJsonDocument(QJsonArray{QString::fromUtf8(target)}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                ");</script>";
    return page;
}

OAuthStandin::Response OAuthStandin::googleToken(const Request& request)
{
    ++m_tokenRequests;
    // Every return goes through answered, so tokenRequestAnswered is emitted once per token
    // request, whether it is refused or not.
    const auto answered = [this](Response r) {
        emit tokenRequestAnswered();
        return r;
    };
    if (request.method != "POST")
        return answered(refuse(405, QStringLiteral("token: not a POST"), true));
    if (!request.headers.value("content-type").startsWith("application/x-www-form-urlencoded"))
        return answered(refuse(400, QStringLiteral("token: the body is not form-encoded"), true));
    const QUrlQuery f = formFields(request.body);
    if (field(f, "grant_type") != QLatin1String("authorization_code"))
        return answered(refuse(400, QStringLiteral("token: grant_type is not \"authorization_code\""), true));
    if (field(f, "client_id") != m_clients.googleClientId || field(f, "client_secret") != m_clients.googleClientSecret)
        return answered(refuse(401, QStringLiteral("token: wrong client_id or client_secret"), true));
    if (field(f, "redirect_uri") != m_clients.redirectUri)
        return answered(refuse(400, QStringLiteral("token: redirect_uri is not the registered one"), true));
    auto issued = m_codes.find(field(f, "code"));
    if (issued == m_codes.end() || issued->used)
        return answered(refuse(400, QStringLiteral("token: unknown or used code"), true));
    // The code is marked used before the verifier check, so a wrong verifier still uses it up.
    issued->used = true;
    if (s256(field(f, "code_verifier")) != issued->challenge)
        return answered(refuse(400, QStringLiteral("token: code_verifier does not match the code_challenge"), true));

    ++m_tokensIssued;
    Response response;
    response.contentType = "application/json";
    // The access and id tokens are fixed for the instance and are the same for every successful
    // exchange.
    response.body = QJsonDocument(QJsonObject{{"access_token", m_googleAccessToken},
                                              {"expires_in", 3599},
                                              {"scope", "email openid"},
                                              {"token_type", "Bearer"},
                                              {"id_token", m_googleIdToken}})
                        .toJson(QJsonDocument::Compact);
    return answered(response);
}

OAuthStandin::Response OAuthStandin::appleAuthorize(const QString& mode, const Request& request)
{
    ++m_authorizations;
    const QUrlQuery q = formFields(request.query);
    if (request.method != "GET")
        return refuse(405, QStringLiteral("apple authorize: not a GET"));
    if (field(q, "response_type") != QLatin1String("code id_token"))
        return refuse(400, QStringLiteral("apple authorize: response_type is not \"code id_token\""));
    if (field(q, "response_mode") != QLatin1String("fragment"))
        return refuse(400, QStringLiteral("apple authorize: response_mode is not \"fragment\""));
    if (field(q, "client_id") != m_clients.appleClientId)
        return refuse(400, QStringLiteral("apple authorize: unknown client_id"));
    if (field(q, "redirect_uri") != m_clients.redirectUri)
        return refuse(400, QStringLiteral("apple authorize: redirect_uri is not the registered one"));
    const QString state = field(q, "state");
    if (state.isEmpty())
        return refuse(400, QStringLiteral("apple authorize: no state"));

    // Apple gets the same code and id token from this instance every time. No challenge is checked
    // and nothing is marked used.
    QByteArray members = "code=" + encoded(m_appleCode) + "&id_token=" + encoded(m_appleIdToken);
    if (mode == QLatin1String("wrong-state"))
        members += "&state=" + encoded(randomText("other-"));
    else if (mode != QLatin1String("no-state"))
        members += "&state=" + encoded(state);
    Response redirect;
    redirect.status = 302;
    // The decoy holds the redirect URI and "#" in its own address; the real
    // callback after it carries another state, so only the decoy could end
    // the flow with a code.
    redirect.location = mode == QLatin1String("decoy")
                            ? baseUrl().toUtf8() + "/decoy?u=" + m_clients.redirectUri.toUtf8() + '#' + members
                            : m_clients.redirectUri.toUtf8() + '#' + members;
    return redirect;
}

OAuthStandin::Response OAuthStandin::decoy()
{
    // The page forwards to the real redirect URI with an error and a fresh random state.
    ++m_decoyLoads;
    const QString target =
        m_clients.redirectUri + QStringLiteral("#error=user_cancelled_authorize&state=") + randomText("other-");
    Response page;
    page.body = "<!doctype html><title>Elsewhere</title><p>Not the callback.</p><script>location.replace(" +
                QJsonDocument(QJsonArray{target}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + ");</script>";
    return page;
}

QString OAuthStandin::deniedError()
{
    // A provider's text with a forged log entry in it, and far too long.
    return QStringLiteral("access_denied\n[2030-01-01T00:00:00.000] INFO forged by the provider\r\n") +
           QString(400, QLatin1Char('x'));
}

// Location and Set-Cookie are written only when set. Content-Length is the body's byte count, and
// Connection: close matches the socket being closed after the write.
QByteArray OAuthStandin::serialise(const Response& response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    if (!response.location.isEmpty())
        out += "Location: " + response.location + "\r\n";
    if (!response.setCookie.isEmpty())
        out += "Set-Cookie: " + response.setCookie + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out + response.body;
}
