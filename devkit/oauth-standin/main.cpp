// corvane-oauth-standin [--port 0] --google-client-id ID --google-client-secret SECRET
//                       --apple-client-id ID --redirect-uri URI
//
// The sign-in stand-in of oauth_standin.h as a program, for trying the web
// sign-in by hand: prints its base URL as the first line of standard output,
// then the settings.json members that point the client at it and the
// tokens it issues (to vouch for at the service simulator's POST
// /__sim/oauth). Serves on 127.0.0.1 until ended.
#include "oauth_standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-oauth-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in for the Google and Apple sign-in (loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption googleIdOpt(QStringLiteral("google-client-id"), QStringLiteral("Google client id."),
                                         QStringLiteral("id"), QStringLiteral("standin-google-client"));
    const QCommandLineOption googleSecretOpt(QStringLiteral("google-client-secret"),
                                             QStringLiteral("Google client secret."), QStringLiteral("secret"),
                                             QStringLiteral("standin-google-secret"));
    const QCommandLineOption appleIdOpt(QStringLiteral("apple-client-id"), QStringLiteral("Apple client id."),
                                        QStringLiteral("id"), QStringLiteral("standin-apple-client"));
    const QCommandLineOption redirectOpt(QStringLiteral("redirect-uri"), QStringLiteral("The registered redirect URI."),
                                         QStringLiteral("uri"),
                                         QStringLiteral("https://www.corvane.com/loginCallback"));
    parser.addOptions({portOpt, googleIdOpt, googleSecretOpt, appleIdOpt, redirectOpt});
    parser.process(app);

    OAuthStandin standin({parser.value(googleIdOpt), parser.value(googleSecretOpt), parser.value(appleIdOpt),
                          parser.value(redirectOpt)});
    QTextStream out(stdout);
    if (!standin.listen(parser.value(portOpt).toUShort())) {
        QTextStream(stderr) << "corvane-oauth-standin: cannot listen on 127.0.0.1:" << parser.value(portOpt)
                            << Qt::endl;
        return 1;
    }
    out << standin.baseUrl() << Qt::endl;
    const QJsonObject settings{
        {"googleClientId", parser.value(googleIdOpt)},        {"googleClientSecret", parser.value(googleSecretOpt)},
        {"appleClientId", parser.value(appleIdOpt)},          {"oauthRedirectUri", parser.value(redirectOpt)},
        {"googleAuthEndpoint", standin.googleAuthEndpoint()}, {"googleTokenEndpoint", standin.googleTokenEndpoint()},
        {"appleAuthEndpoint", standin.appleAuthEndpoint()}};
    out << "settings.json members: " << QJsonDocument(settings).toJson(QJsonDocument::Compact) << Qt::endl;
    out << "google id token: " << standin.googleIdToken() << Qt::endl;
    out << "apple code: " << standin.appleCode() << Qt::endl;
    return app.exec();
}
