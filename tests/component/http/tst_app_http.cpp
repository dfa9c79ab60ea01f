// The service client against a real HTTP server on loopback: envelope
// handling, retries, headers, error texts and hostile answers.
#include "common/app_config.h"
#include "common/service_locator.h"
#include "http/app_http.h"
#include "http/auth_interceptor.h"
#include "http/guest_login.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "model/user_data.h"

#include "http_test_support.h"
#include "loopback_http_server.h"
#include "test_main.h"

using namespace std::chrono_literals;

// QTest data columns need these types registered as metatypes before addColumn can carry them.
Q_DECLARE_METATYPE(ApiError::Kind)
Q_DECLARE_METATYPE(LoopbackHttpServer::Answer)
Q_DECLARE_METATYPE(std::optional<QString>)

class TstAppHttp : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_server;
    // Counts how often the registered guest sign-in ran; init sets it back to 0.
    int m_guestLogins = 0;

    // Replaces the whole AppConfig with one that sets only the base URL. noServer and
    // tlsFailureIsNotIgnored point elsewhere, and init points back at the loopback server before
    // the next test.
    void pointAt(const QString& baseUrl)
    {
        AppConfig config;
        config.serviceBaseUrl = baseUrl;
        AppConfig::setForTesting(config);
    }

    // Must run after init, because init's ServiceLocator::resetForTesting removes any
    // registration. Only retries registers one; unauthorizedWithoutGuestSignIn depends on there
    // being none.
    void registerGuestLogin()
    {
        ServiceLocator::put<GuestLogin>(GuestLogin::forward([this] { ++m_guestLogins; }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(AppLogger::init());
        initJsonConverters();
        AppHttp& http = AppHttp::getInstance();
        // Three short delays keep the retry cases fast; the retry and hostile-answer rows that
        // retry expect four attempts in all, one more than the delays.
        http.retryDelays = {1ms, 2ms, 3ms};
        http.connectTimeout = 2s;
        // A 300 ms transfer timeout keeps the hang case to about four times that, far below the 60
        // s watchdog.
        http.transferTimeout = 300ms;
    }

    // Each test and data row starts pointed at the server, with nothing recorded, no guest sign-in
    // registered, no token and an empty device.
    void init()
    {
        pointAt(m_server.url());
        m_server.reset();
        m_guestLogins = 0;
        ServiceLocator::resetForTesting();
        GlobalData::appData().token = QString();
        GlobalData::appData().userDevice = UserDevice{};
    }

    void envelope_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<ApiError::Kind>("kind");
        QTest::addColumn<QString>("message");
        // The kind is only compared when an error came back, so success rows can carry any value.
        const auto ok = ApiError::Kind::transport; // unused for successes
        QTest::newRow("code 0 with data, typed")
            << QByteArray("{\"code\":0,\"data\":{\"id\":7}}") << true << true << ok << "";
        QTest::newRow("code 0 with data, untyped")
            << QByteArray("{\"code\":0,\"data\":{\"id\":7}}") << false << true << ok << "";
        QTest::newRow("code 0 without data, untyped") << QByteArray("{\"code\":0}") << false << true << ok << "";
        // The typed call needs data to decode UserData, while the untyped call accepts a missing
        // data member.
        QTest::newRow("code 0 without data, typed")
            << QByteArray("{\"code\":0}") << true << false << ApiError::Kind::decode
            << "decode error at \"data\": expected a value";
        QTest::newRow("non-zero code with msg") << QByteArray("{\"code\":3,\"msg\":\"Account locked\"}") << true
                                                << false << ApiError::Kind::envelope << "Account locked";
        // A failed envelope with no msg gives an empty message, not a fallback text.
        QTest::newRow("non-zero code without msg")
            << QByteArray("{\"code\":3}") << false << false << ApiError::Kind::envelope << "";
        // A missing code counts as an envelope failure, and msg still supplies the message.
        QTest::newRow("no code") << QByteArray("{\"msg\":\"what\",\"data\":{}}") << false << false
                                 << ApiError::Kind::envelope << "what";
        QTest::newRow("non-object body") << QByteArray("[1,2]") << false << false << ApiError::Kind::decode
                                         << "Unexpected answer: expected a JSON object";
        QTest::newRow("code of the wrong type")
            << QByteArray("{\"code\":\"0\"}") << false << false << ApiError::Kind::decode
            << "decode error at \"code\": expected a number";
        QTest::newRow("data of the wrong shape for the record")
            << QByteArray("{\"code\":0,\"data\":{\"id\":\"seven\"}}") << true << false << ApiError::Kind::decode
            << "decode error at \"data.id\": expected a number";
        // A body that does not parse as JSON is a transport error, unlike JSON of the wrong shape,
        // which is a decode error.
        QTest::newRow("not JSON at all") << QByteArray("<html><body>Welcome</body></html>") << false << false
                                         << ApiError::Kind::transport << "The answer is not valid JSON";
        QTest::newRow("truncated JSON") << QByteArray("{\"code\":0,\"da") << true << false << ApiError::Kind::transport
                                        << "The answer is not valid JSON";
    }

    void envelope()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, typed);
        QFETCH(bool, ok);
        QFETCH(ApiError::Kind, kind);
        QFETCH(QString, message);
        // Every row is answered on /v1/user with HTTP 200; the server ignores the method, so both
        // get and post reach it.
        m_server.setAnswer("/v1/user", LoopbackHttpServer::json(body));

        std::optional<ApiError> error;
        if (typed) {
            auto r = runWithWatchdog(AppHttp::getInstance().get<UserData>("/v1/user"));
            error = r.error;
            if (r.value)
                QCOMPARE(r.value->id, std::optional<qint64>(7));
        } else {
            auto r = runWithWatchdog(AppHttp::getInstance().post("/v1/user"));
            error = r.error;
            if (r.value) {
                // The untyped result is the data member, or JSON null when it is absent, which the
                // "code 0 without data, untyped" row relies on.
                const Json expected = Json::parse(body).value("data", Json(nullptr));
                QCOMPARE(r.value->dump(), expected.dump());
            }
        }
        QCOMPARE(!error.has_value(), ok);
        if (error) {
            QCOMPARE(error->kind(), kind);
            QCOMPARE(error->message(), message);
            // Envelope and decode failures still report the HTTP status of 200.
            QCOMPARE(error->status(), std::optional<int>(200));
        }
        // Neither a failed envelope nor a body that is not JSON is retried.
        QCOMPARE(m_server.count("/v1/user"), 1);
    }

    void retries_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("guestLogins");
        QTest::newRow("503 is tried four times") << 503 << 4 << 0;
        QTest::newRow("429 is tried four times") << 429 << 4 << 0;
        QTest::newRow("404 is tried once") << 404 << 1 << 0;
        QTest::newRow("401 is not retried and starts one guest sign-in") << 401 << 1 << 1;
    }

    void retries()
    {
        QFETCH(int, status);
        QFETCH(int, attempts);
        QFETCH(int, guestLogins);
        registerGuestLogin();
        // A token is set so the test can see whether the status cleared it.
        GlobalData::appData().token = QStringLiteral("t0k3n");
        // The body's msg becomes the error message at every status, while the kind stays transport
        // because the HTTP status failed.
        m_server.setAnswer("/v1/message", LoopbackHttpServer::json("{\"code\":1,\"msg\":\"nope\"}", status));
        // retriesSoFar accumulates across all tests, so only the difference over this request is
        // compared.
        const int retriesBefore = AppHttp::getInstance().retriesSoFar();

        auto r = runWithWatchdog(AppHttp::getInstance().get("/v1/message"));

        QVERIFY(r.error);
        QCOMPARE(r.error->status(), std::optional<int>(status));
        QCOMPARE(r.error->kind(), ApiError::Kind::transport);
        QCOMPARE(r.error->message(), QStringLiteral("nope"));
        QCOMPARE(m_server.count("/v1/message"), attempts);
        // Example: a 503 gives 4 attempts, so 3 retries are added to the counter.
        QCOMPARE(AppHttp::getInstance().retriesSoFar() - retriesBefore, attempts - 1);
        QCOMPARE(m_guestLogins, guestLogins);
        // The token is cleared only by a 401.
        QCOMPARE(GlobalData::appData().token.has_value(), status != 401);
        const QByteArray log = readAppLog();
        QVERIFY(log.contains("ERROR [HTTP] GET request failed: /v1/message: badResponse"));
        // The token value must never appear in the log.
        QVERIFY(!log.contains("t0k3n"));
    }

    void retryLogLine()
    {
        // The line shows the attempt number out of the retry total and the wait in milliseconds.
        QCOMPARE(AppHttp::retryLogLine("/v1/user", 2, 2000ms, "Cannot connect to the server: refused"),
                 QStringLiteral("[/v1/user] An error occurred during request, trying again (attempt: 2/3, wait 2000 "
                                "ms, error: Cannot connect to the server: refused)"));
    }

    // init left no guest sign-in registered, so the 401 clears the token and then logs that no
    // fallback is possible.
    void unauthorizedWithoutGuestSignIn()
    {
        m_server.setAnswer("/v1/user", LoopbackHttpServer::json("{\"code\":401,\"msg\":\"Login expired\"}", 401));
        auto r = runWithWatchdog(AppHttp::getInstance().get<UserData>("/v1/user"));
        QVERIFY(r.error);
        QCOMPARE(r.error->message(), QStringLiteral("Login expired"));
        QVERIFY(!GlobalData::appData().token);
        const QByteArray log = readAppLog();
        QVERIFY(log.contains("WARN [HTTP] Received 401 Unauthorized, clearing token"));
        QVERIFY(log.contains("ERROR [HTTP] Failed to fallback to guest login: no guest sign-in is registered"));

        // Until a sign-in stores a new token, requests go without Authorization.
        m_server.setAnswer("/v1/message", LoopbackHttpServer::json("{\"code\":0}"));
        // A follow-up request checks that the cleared token means no Authorization header is sent
        // at all.
        QVERIFY(!runWithWatchdog(AppHttp::getInstance().get("/v1/message")).error);
        QVERIFY(!m_server.requests().last().headers.contains("authorization"));
    }

    void headers_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QByteArray>("authorization"); // null: no header
        // The three rows cover an empty token, a set token and no token at all.
        QTest::newRow("fresh installation: empty token") << std::optional<QString>(QString()) << QByteArray("Bearer");
        QTest::newRow("signed in") << std::optional<QString>("abc.def") << QByteArray("Bearer abc.def");
        QTest::newRow("token cleared after a 401") << std::optional<QString>() << QByteArray();
    }

    void headers()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(QByteArray, authorization);
        GlobalData::appData().token = token;
        UserDevice device;
        device.uuid = QStringLiteral("5b1f0c3e-uuid");
        device.osType = QStringLiteral("Macos");
        // A non-ASCII name and a fractional latitude check that the device header round-trips
        // exactly.
        device.deviceName = QStringLiteral("Zoë's Mac");
        device.lat = 51.5;
        GlobalData::appData().userDevice = device;
        m_server.setAnswer("/v1/user/report_traffic", LoopbackHttpServer::json("{\"code\":0}"));

        QVERIFY(!runWithWatchdog(AppHttp::getInstance().post("/v1/user/report_traffic", Json{{"n", 1}})).error);

        const LoopbackHttpServer::Request& req = m_server.requests().last();
        // The server trims header values, so "Bearer " arrives as "Bearer".
        QCOMPARE(req.headers.value("authorization"), authorization);
        QCOMPARE(req.headers.contains("authorization"), !authorization.isNull());
        // The device header is Base64-encoded JSON; it is decoded and compared with the device
        // that was stored.
        const Json decoded = Json::parse(QByteArray::fromBase64(req.headers.value("device")).toStdString());
        QVERIFY(UserDevice::fromJson(decoded) == device);
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(req.body, QByteArray("{\"n\":1}"));
    }

    void emptyTokenSendsBareBearer()
    {
        // The header value itself, before any server trims it.
        GlobalData::appData().token = QString();
        // The interceptor is called directly, because the loopback server trims header values and
        // would hide the trailing space.
        QNetworkRequest request;
        AuthInterceptor::onRequest(request);
        QCOMPARE(request.rawHeader("Authorization"), QByteArray("Bearer "));
        // The default device set by init has no uuid, so no device header is added.
        QVERIFY(!request.hasRawHeader("device")); // no uuid yet
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("object with msg") << 400 << QByteArray("application/json")
                                         << QByteArray("{\"msg\":\"Bad e-mail\"}") << "Bad e-mail";
        // An empty msg falls back to the status text, just like an empty body or an HTML page.
        QTest::newRow("object with empty msg") << 400 << QByteArray("application/json") << QByteArray("{\"msg\":\"\"}")
                                               << "The server answered with HTTP status 400";
        QTest::newRow("plain text") << 400 << QByteArray("text/plain") << QByteArray("Quota exceeded")
                                    << "Quota exceeded";
        // A JSON string body is unwrapped, and its text becomes the message.
        QTest::newRow("JSON text") << 400 << QByteArray("application/json") << QByteArray("\"Try later\"")
                                   << "Try later";
        QTest::newRow("empty body") << 400 << QByteArray() << QByteArray()
                                    << "The server answered with HTTP status 400";
        QTest::newRow("HTML error page") << 502 << QByteArray("text/html")
                                         << QByteArray("<html><h1>502 Bad Gateway</h1></html>")
                                         << "The server answered with HTTP status 502";
    }

    void errorMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Aggregate order is status, body and content type; with an empty content type, respond()
        // sends no Content-Type header.
        LoopbackHttpServer::Answer answer{status, body, contentType};
        m_server.setAnswer("/v1/send_email_code", answer);
        auto r = runWithWatchdog(AppHttp::getInstance().post("/v1/send_email_code", Json{{"email", "a@b.c"}}));
        QVERIFY(r.error);
        QCOMPARE(r.error->message(), message);
        QCOMPARE(r.error->status(), std::optional<int>(status));
    }

    void hostileAnswers_data()
    {
        QTest::addColumn<LoopbackHttpServer::Answer>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("attempts");
        LoopbackHttpServer::Answer hang;
        hang.hang = true;
        // Each of the four attempts waits out the 300 ms transfer timeout before the request
        // fails.
        QTest::newRow("accepts and never answers") << hang << "The request timed out" << 4;
        LoopbackHttpServer::Answer truncated{200, "{\"code\":0,\"data\":"};
        // Announcing 400 bytes and then closing early looks like a broken connection, so it is
        // retried.
        truncated.claimedLength = 400;
        QTest::newRow("body shorter than announced")
            << truncated << "Cannot connect to the server: Connection closed" << 4;
        // Seventeen MiB of spaces inside brackets goes over the 16 MiB limit; this failure is not
        // retried.
        const QByteArray huge = "[" + QByteArray(17 * 1024 * 1024, ' ') + "]";
        QTest::newRow("announced body over 16 MiB")
            << LoopbackHttpServer::Answer{200, huge} << "The answer is larger than 16 MiB" << 1;
        LoopbackHttpServer::Answer unannounced{200, huge};
        // Without Content-Length, the size limit must still stop the read as the bytes arrive.
        unannounced.omitLength = true;
        QTest::newRow("unannounced body over 16 MiB") << unannounced << "The answer is larger than 16 MiB" << 1;
    }

    void hostileAnswers()
    {
        QFETCH(LoopbackHttpServer::Answer, answer);
        QFETCH(QString, message);
        QFETCH(int, attempts);
        m_server.setAnswer("/v1/user", answer);
        auto r = runWithWatchdog(AppHttp::getInstance().get("/v1/user"));
        QVERIFY(r.error);
        QCOMPARE(r.error->kind(), ApiError::Kind::transport);
        // A prefix match, because the message may carry further detail after the fixed text.
        QVERIFY2(r.error->message().startsWith(message), qPrintable(r.error->message()));
        QCOMPARE(m_server.count("/v1/user"), attempts);
    }

    void noServer()
    {
        pointAt(closedPortUrl());
        auto r = runWithWatchdog(AppHttp::getInstance().post<UserData>("/v1/user/login", Json::object()));
        QVERIFY(r.error);
        QVERIFY2(r.error->message().startsWith("Cannot connect to the server"), qPrintable(r.error->message()));
        // No HTTP answer arrived, so the error carries no status.
        QVERIFY(!r.error->status());
    }

    void tlsFailureIsNotIgnored()
    {
        // An https base URL whose server does not speak TLS: the handshake
        // fails and the request must fail with it, never fall back.
        pointAt(m_server.url().replace("http://", "https://"));
        auto r = runWithWatchdog(AppHttp::getInstance().get("/v1/user"));
        QVERIFY(r.error);
        QVERIFY2(r.error->message().startsWith("Secure connection failed"), qPrintable(r.error->message()));
        QCOMPARE(m_server.count("/v1/user"), 0);
    }

    void cancelledRequestIsNotRetried()
    {
        LoopbackHttpServer::Answer hang;
        hang.hang = true;
        m_server.setAnswer("/v1/user/get_free_time", hang);
        AppHttp& http = AppHttp::getInstance();
        const auto longWait = http.transferTimeout;
        // With a 20 s timeout, only cancelAll can end the hanging request within the test.
        http.transferTimeout = 20s;
        // The timer fires while the watchdog runs the event loop, cancelling the request in flight
        // after 200 ms.
        QTimer::singleShot(200ms, &http, [&http] { http.cancelAll(); });
        auto r = runWithWatchdog(http.post("/v1/user/get_free_time"));
        // The timeout is restored before any check, so a failing QVERIFY cannot leave the 20 s
        // value for later tests.
        http.transferTimeout = longWait;
        QVERIFY(r.error);
        QCOMPARE(r.error->kind(), ApiError::Kind::cancelled);
        QCOMPARE(m_server.count("/v1/user/get_free_time"), 1);
        QVERIFY(readAppLog().contains("WARN [HTTP] POST request cancelled: The request was cancelled"));
    }

    void postRawReturnsTheAnswerUnchecked()
    {
        // Code 9 would fail the envelope check; postRaw must return the whole object untouched.
        m_server.setAnswer("/v1/vpn/node/auth", LoopbackHttpServer::json("{\"code\":9,\"token\":\"x\"}"));
        auto r = runWithWatchdog(AppHttp::getInstance().postRaw("/v1/vpn/node/auth", Json{{"nodeId", 3}}));
        QVERIFY(!r.error);
        QCOMPARE(r.value->dump(), std::string("{\"code\":9,\"token\":\"x\"}"));
    }
};

CORVANE_TEST_MAIN(TstAppHttp)
#include "tst_app_http.moc"
