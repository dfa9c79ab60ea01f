// The web sign-in's rules that need no window: where each provider's flow
// ends and what its callback says, the authorisation addresses, PKCE, the
// token request's form body and endpoint rule, the random sign-in e-mail.
#include "common/app_config.h"
#include "utils/oauth_flow.h"

#include "test_main.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// The shared redirect setting; most rows append to it, so they differ only in what follows it.
const QString kRedirect = QStringLiteral("https://www.corvane.com/loginCallback");

// Flattens a query into a map so comparisons ignore member order; values are fully decoded, so
// percent escapes compare as plain text, and for a repeated key the later value wins.
QMap<QString, QString> members(const QUrlQuery& q)
{
    QMap<QString, QString> out;
    for (const auto& [key, value] : q.queryItems(QUrl::FullyDecoded))
        out.insert(key, value);
    return out;
}

// How a provider reads a form or query: "+" is a space.
QString formValue(QByteArray encoded, const QString& key)
{
    // QUrlQuery leaves '+' as a literal plus, so it is rewritten as %20 first: "a+b" then reads as
    // "a b", and only a plus sent as %2B survives as a plus.
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(encoded)).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

class TstOAuthFlow : public QObject
{
    Q_OBJECT

private slots:
    // Each of 2000 addresses must match the shape; the letter set must reach all 26 and the
    // address set must hold 2000 distinct entries.
    void randomEmailIsTenLowercaseLettersAtCorvane()
    {
        const QRegularExpression shape(QStringLiteral("^[a-z]{10}@Corvane$"));
        QSet<QChar> letters;
        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString email = oauth::generateRandomEmail();
            QVERIFY2(shape.match(email).hasMatch(), qPrintable(email));
            // Only the first ten characters, the random local part, feed the letter set.
            for (QChar c : email.left(10))
                letters.insert(c);
            seen.insert(email);
        }
        // Every letter can be drawn, and no two of the draws repeat.
        QCOMPARE(letters.size(), 26);
        QCOMPARE(seen.size(), 2000);
    }

    // Each row gives an address, whether it ends the flow, and the code and state it must yield,
    // "" where a member is absent.
    void googleCallback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        // clang-format off
        QTest::newRow("query") << kRedirect + "?code=4%2F0Ab&state=s1&scope=email" << true << "4/0Ab" << "s1";
        // Members after "#" are read the same way as a query, and the escape %2F decodes to "/".
        QTest::newRow("fragment like a query") << kRedirect + "#code=4%2F0Ab&state=s1" << true << "4/0Ab" << "s1";
        // Inside the callback a plus stays a plus, unlike the form reading in formValue.
        QTest::newRow("plus stays a plus") << kRedirect + "?code=a+b" << true << "a+b" << "";
        QTest::newRow("no members") << kRedirect << true << "" << "";
        // Matching is on parsed address parts, not text: the host compares case-insensitively and
        // an explicit default port 443 equals no port.
        QTest::newRow("host in capitals") << "https://WWW.corvane.com/loginCallback?code=c" << true << "c" << "";
        QTest::newRow("default port written out") << "https://www.corvane.com:443/loginCallback?code=c" << true << "c" << "";
        // Hostile or merely other addresses: the flow goes on.
        QTest::newRow("longer path, same start") << kRedirect + "/x?code=c" << false << "" << "";
        QTest::newRow("path with more letters") << kRedirect + "Evil?code=c" << false << "" << "";
        // The redirect appearing encoded in a provider page's query does not end the flow.
        QTest::newRow("provider page") << "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri="
                                          + QString::fromLatin1(QUrl::toPercentEncoding(kRedirect)) << false << "" << "";
        QTest::newRow("redirect inside another address") << "https://evil.example/?" + kRedirect + "#code=c"
                                                         << false << "" << "";
        QTest::newRow("other scheme") << "http://www.corvane.com/loginCallback?code=c" << false << "" << "";
        QTest::newRow("other port") << "https://www.corvane.com:8443/loginCallback?code=c" << false << "" << "";
        QTest::newRow("longer host") << "https://www.corvane.com.evil.example/loginCallback?code=c" << false << "" << "";
        // The expected host is only user info before "@" here and the real host is another one, so
        // the flow goes on.
        QTest::newRow("redirect as user info") << "https://www.corvane.com@evil.example/loginCallback?code=c"
                                               << false << "" << "";
        // clang-format on
    }

    void googleCallback()
    {
        QFETCH(QString, address);
        QFETCH(bool, ends);
        // nullopt means the address is not the callback and the flow goes on; a value carries the
        // parsed members.
        const auto callback = oauth::googleCallback(QUrl(address), kRedirect);
        QCOMPARE(callback.has_value(), ends);
        if (!ends)
            return;
        // QTEST compares with the column of the given name; a missing member reads as "".
        QTEST(oauth::callbackValue(*callback, "code"), "code");
        QTEST(oauth::callbackValue(*callback, "state"), "state");
    }

    // Same shape as googleCallback_data with one more column for id_token.
    void appleCallback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<QString>("state");
        // clang-format off
        QTest::newRow("fragment") << kRedirect + "#code=c1&id_token=a.b.c&state=s" << true << "c1" << "a.b.c" << "s";
        QTest::newRow("no state") << kRedirect + "#code=c1&id_token=t" << true << "c1" << "t" << "";
        // Only the redirect URI immediately followed by "#" ends Apple's flow.
        QTest::newRow("query") << kRedirect + "?code=c1&state=s" << false << "" << "" << "";
        QTest::newRow("bare") << kRedirect << false << "" << "" << "";
        QTest::newRow("longer path") << kRedirect + "/x#code=c1" << false << "" << "" << "";
        // The redirect URI and "#" inside an address of another site.
        QTest::newRow("redirect in another site's query")
            << "https://evil.example/x?u=" + kRedirect + "#code=c1&id_token=t&state=s" << false << "" << "" << "";
        QTest::newRow("redirect in another site's path")
            << "https://evil.example/" + kRedirect + "#code=c1&state=s" << false << "" << "" << "";
        QTest::newRow("redirect as user info")
            << "https://www.corvane.com@evil.example/loginCallback#code=c1&state=s" << false << "" << "" << "";
        QTest::newRow("other port") << "https://www.corvane.com:444/loginCallback#code=c1&state=s"
                                    << false << "" << "" << "";
        // A query before the fragment is refused although host and path match.
        QTest::newRow("query before the fragment") << kRedirect + "?x=1#code=c1&state=s" << false << "" << "" << "";
        // clang-format on
    }

    void appleCallback()
    {
        QFETCH(QString, address);
        QFETCH(bool, ends);
        const auto callback = oauth::appleCallback(QUrl(address), kRedirect);
        QCOMPARE(callback.has_value(), ends);
        if (!ends)
            return;
        QTEST(oauth::callbackValue(*callback, "code"), "code");
        QTEST(oauth::callbackValue(*callback, "id_token"), "idToken");
        QTEST(oauth::callbackValue(*callback, "state"), "state");
    }

    // With an empty redirect setting neither flow ends, even on addresses that carry a code, so an
    // unset setting matches no provider page.
    void anEmptyRedirectSettingEndsNothing()
    {
        QVERIFY(!oauth::googleCallback(QUrl("https://accounts.google.com/?code=c"), QString()));
        QVERIFY(!oauth::appleCallback(QUrl("https://appleid.apple.com/#code=c"), QString()));
    }

    // A redirect setting of the web site alone: its text is the start of
    // many addresses that lead elsewhere.
    void aRedirectSettingWithoutPath_data()
    {
        // With the bare site as the setting, googleCallback accepts it with or without a trailing
        // slash and with query or fragment, while appleCallback ends only on a slash followed by a
        // fragment; a longer host, user info, another port or any page path ends neither.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("googleEnds");
        QTest::addColumn<bool>("appleEnds");
        // clang-format off
        QTest::newRow("the site itself") << "https://www.corvane.com/?code=c&state=s" << true << false;
        QTest::newRow("the site, fragment") << "https://www.corvane.com/#code=c&state=s" << true << true;
        QTest::newRow("the site, no slash") << "https://www.corvane.com?code=c" << true << false;
        QTest::newRow("longer host") << "https://www.corvane.com.evil.example/?code=c&state=s" << false << false;
        QTest::newRow("longer host, fragment") << "https://www.corvane.com.evil.example/#code=c&state=s" << false << false;
        QTest::newRow("site as user info") << "https://www.corvane.com@evil.example/?code=c" << false << false;
        QTest::newRow("site as user info, fragment") << "https://www.corvane.com@evil.example/#code=c" << false << false;
        QTest::newRow("site and port") << "https://www.corvane.com:8443/?code=c" << false << false;
        QTest::newRow("a page of the site") << "https://www.corvane.com/share?code=c" << false << false;
        // clang-format on
    }

    void aRedirectSettingWithoutPath()
    {
        QFETCH(QString, address);
        const QString site = QStringLiteral("https://www.corvane.com");
        // The same address is checked against both flows with the bare site as the setting.
        QTEST(oauth::googleCallback(QUrl(address), site).has_value(), "googleEnds");
        QTEST(oauth::appleCallback(QUrl(address), site).has_value(), "appleEnds");
    }

    void authorisationAddressesCarryTheAttemptsValues()
    {
        AppConfig config;
        // The space and plus in this id exercise the encoding; after full decoding the member must
        // read back as the same text.
        config.googleClientId = QStringLiteral("g id+1");
        config.appleClientId = QStringLiteral("com.corvane.signin");
        const QUrl google = oauth::googleAuthorizationUrl(config, QStringLiteral("st"), QStringLiteral("ch"));
        // Dropping the query must leave exactly the configured endpoint, so no member rides in the
        // path.
        QCOMPARE(google.adjusted(QUrl::RemoveQuery).toString(), config.googleAuthEndpoint);
        const QMap<QString, QString> g = members(QUrlQuery(google));
        // The map comparison requires exactly these members, no more and no fewer, with the
        // challenge method S256.
        QCOMPARE(g, (QMap<QString, QString>{{"response_type", "code"},
                                            {"client_id", "g id+1"},
                                            {"redirect_uri", config.oauthRedirectUri},
                                            {"scope", "email"},
                                            {"state", "st"},
                                            {"code_challenge", "ch"},
                                            {"code_challenge_method", "S256"}}));
        // A provider decoding "+" as a space still reads the id as sent.
        QCOMPARE(formValue(google.query(QUrl::FullyEncoded).toLatin1(), "client_id"), QStringLiteral("g id+1"));

        // This address carries no scope and no challenge; response_mode fragment matches
        // appleCallback, which reads only the fragment.
        const QUrl apple = oauth::appleAuthorizationUrl(config, QStringLiteral("st"));
        QCOMPARE(apple.adjusted(QUrl::RemoveQuery).toString(), config.appleAuthEndpoint);
        QCOMPARE(members(QUrlQuery(apple)), (QMap<QString, QString>{{"response_type", "code id_token"},
                                                                    {"client_id", "com.corvane.signin"},
                                                                    {"redirect_uri", config.oauthRedirectUri},
                                                                    {"state", "st"},
                                                                    {"response_mode", "fragment"}}));
    }

    void pkceAndStateValues()
    {
        // RFC 7636, appendix B.
        QCOMPARE(oauth::codeChallengeS256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // 43 characters from the URL-safe base64 alphabet, with no padding.
        const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        const QString a = oauth::randomUrlToken();
        QVERIFY2(urlSafe.match(a).hasMatch(), qPrintable(a));
        // Two calls must differ, so the token is not a fixed value.
        QVERIFY(a != oauth::randomUrlToken());
    }

    void formBodyKeepsEveryCharacter()
    {
        // The secret holds a plus, an ampersand, an equals sign, a space, a slash, a non-ASCII
        // letter and a percent sign, each of which a raw form body would misread.
        const QString secret = QStringLiteral("a+b&c=d e/é%");
        const QByteArray body = oauth::formEncode({{"client_secret", secret}, {"code", "4/0Ab"}});
        QCOMPARE(formValue(body, "client_secret"), secret);
        QCOMPARE(formValue(body, "code"), QStringLiteral("4/0Ab"));
        // Members keep the order given, so the body starts with the first key.
        QVERIFY(body.startsWith("client_secret="));
    }

    void tokenEndpointRule_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://www.googleapis.com/oauth2/v4/token" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8080/oauth2/v4/token" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:8080/token" << true;
        QTest::newRow("http localhost") << "http://localhost:8080/token" << true;
        QTest::newRow("http elsewhere") << "http://www.googleapis.com/oauth2/v4/token" << false;
        QTest::newRow("http private address") << "http://192.168.1.2/token" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/token" << false;
        QTest::newRow("not an address") << "token" << false;
    }

    void tokenEndpointRule()
    {
        QFETCH(QString, endpoint);
        QTEST(oauth::tokenEndpointAllowed(QUrl(endpoint)), "allowed");
    }

    void tokenAnswer()
    {
        // Parses the text, then reads the token answer from the resulting JSON.
        auto parse = [](const char* text) { return oauth::parseTokenAnswer(Json::parse(text)); };
        const oauth::TokenAnswer full = parse("{\"access_token\":\"at\",\"id_token\":\"it\",\"expires_in\":3599}");
        QCOMPARE(full.idToken, QStringLiteral("it"));
        QCOMPARE(full.accessToken, QStringLiteral("at"));
        // Missing or odd members become "" (the service then refuses).
        const oauth::TokenAnswer odd = parse("{\"access_token\":7,\"error\":\"invalid_grant\"}");
        QVERIFY(odd.idToken.isEmpty() && odd.accessToken.isEmpty());
        // A top-level array is not an object and yields empty tokens without throwing.
        QVERIFY(parse("[1]").idToken.isEmpty());
    }

    void loggedAddressHasNoQueryOrFragment()
    {
        // Both the query with the code and the fragment are stripped, leaving the bare redirect
        // address.
        QCOMPARE(oauth::withoutQueryAndFragment(QUrl(kRedirect + "?code=secret#state=s")), kRedirect);
    }

    void redirectUriFollowsTheWebSite()
    {
        // One problem list gathers from both settings texts below and must stay empty.
        QStringList problems;
        // The default redirect is the default web site plus /loginCallback.
        QCOMPARE(AppConfig{}.oauthRedirectUri, AppConfig{}.webSite + "/loginCallback");
        // Setting only webSite moves the derived redirect along with it.
        QCOMPARE(AppConfig::fromSettingsText("{\"webSite\": \"http://127.0.0.1:9\"}", &problems).oauthRedirectUri,
                 QStringLiteral("http://127.0.0.1:9/loginCallback"));
        // An explicit oauthRedirectUri wins over the one derived from webSite.
        QCOMPARE(
            AppConfig::fromSettingsText("{\"webSite\": \"http://a\", \"oauthRedirectUri\": \"http://b/cb\"}", &problems)
                .oauthRedirectUri,
            QStringLiteral("http://b/cb"));
        QVERIFY(problems.isEmpty());
    }
};

CORVANE_TEST_MAIN(TstOAuthFlow)
#include "tst_oauth_flow.moc"
