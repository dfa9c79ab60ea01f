// A local stand-in for the Google and Apple sign-in pages and Google's token
// endpoint, on 127.0.0.1 only, for tests and development runs of the web
// sign-in. It checks what the client sends the way the providers do (client
// identifiers, redirect URI, state, PKCE) and issues fixed tokens that the
// service simulator can be told to vouch for.
//
//   GET  /google/<mode>/o/oauth2/v2/auth   a page that moves on to the redirect
//                                          URI with a code (script navigation)
//   POST /oauth2/v4/token                  form body; answers id and access token
//   GET  /apple/<mode>/auth/authorize      an HTTP redirect to the redirect URI
//                                          with code, id token and state in the
//                                          fragment
//
// <mode>: "query" (Google: code in the query), "fragment" (code in the
// fragment), "wrong-state" (another state comes back), "no-state" (none);
// Google "denied": the user declined, an "error" (deniedError()) comes back
// instead of a code; Apple "decoy": the page first moves to an address of
// its own that holds the redirect URI, "#" and the callback members, then
// on to the real redirect URI with another state.
// Both sign-in pages set a session cookie, so a test can see whether the
// browser kept what an earlier page stored.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class OAuthStandin : public QObject
{
    Q_OBJECT
public:
    struct Clients
    {
        QString googleClientId;
        QString googleClientSecret;
        QString appleClientId;
        QString redirectUri;
    };

    explicit OAuthStandin(Clients clients, QObject* parent = nullptr);

    // Binds 127.0.0.1:`port` (0: any free port).
    bool listen(quint16 port = 0);
    QString baseUrl() const;
    QString googleAuthEndpoint(const QString& mode = QStringLiteral("query")) const;
    QString googleTokenEndpoint() const;
    QString appleAuthEndpoint(const QString& mode = QStringLiteral("fragment")) const;

    // The identity it signs in: the texts the token answer and the Apple
    // callback carry.
    QString googleIdToken() const { return m_googleIdToken; }
    QString googleAccessToken() const { return m_googleAccessToken; }
    QString appleCode() const { return m_appleCode; }
    QString appleIdToken() const { return m_appleIdToken; }

    // The next `count` sign-in page requests are read and never answered
    // (the connection stays open), as a page the browser waits on for good.
    void holdPageRequests(int count) { m_pagesToHold = count; }
    int heldPageRequests() const { return m_pagesHeld; }

    // What it saw.
    int connectionsAccepted() const { return m_connectionsAccepted; }
    qint64 bytesRead() const { return m_bytesRead; }
    int authorizationRequests() const { return m_authorizations; }
    int tokenRequests() const { return m_tokenRequests; }
    int tokensIssued() const { return m_tokensIssued; }
    // One line per refused request, saying what was wrong.
    QStringList refusals() const { return m_refusals; }
    // Every sign-in page sets a session cookie; whether the last request for
    // one came with it (the browser kept the earlier page's data).
    bool lastAuthorizationHadCookie() const { return m_lastAuthorizationHadCookie; }
    // How often the Apple decoy page was loaded.
    int decoyLoads() const { return m_decoyLoads; }
    // The "error" text of a declined Google sign-in.
    static QString deniedError();

signals:
    void tokenRequestAnswered();

private:
    struct Request
    {
        QByteArray method;
        QString path;
        QByteArray query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        QByteArray location;
        QByteArray setCookie;
    };
    struct IssuedCode
    {
        QString challenge;
        bool used = false;
    };

    void onConnection();
    Response handle(const Request& request);
    Response googleAuthorize(const QString& mode, const Request& request);
    Response googleToken(const Request& request);
    Response appleAuthorize(const QString& mode, const Request& request);
    Response decoy();
    Response refuse(int status, const QString& why, bool json = false);
    void noteAuthorization(const Request& request, Response& response);
    static QByteArray serialise(const Response& response);

    Clients m_clients;
    QTcpServer m_server;
    QString m_googleIdToken;
    QString m_googleAccessToken;
    QString m_appleCode;
    QString m_appleIdToken;
    QHash<QString, IssuedCode> m_codes;
    int m_pagesToHold = 0;
    int m_pagesHeld = 0;
    int m_connectionsAccepted = 0;
    qint64 m_bytesRead = 0;
    int m_authorizations = 0;
    int m_tokenRequests = 0;
    int m_tokensIssued = 0;
    QStringList m_refusals;
    bool m_lastAuthorizationHadCookie = false;
    int m_decoyLoads = 0;
};
