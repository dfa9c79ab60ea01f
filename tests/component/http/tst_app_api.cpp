// Every endpoint against a loopback server: method, path and body on the
// wire, and the typed or raw result.
#include "common/app_config.h"
#include "common/app_version.h"
#include "http/app_api.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"

#include "http_test_support.h"
#include "loopback_http_server.h"
#include "test_main.h"

#include <functional>
#include <vector>

namespace {

// One answer that every typed endpoint can decode: extra keys are ignored,
// and "list" and "config" satisfy the records and the node-config check.
const char* kUniversalAnswer = "{\"code\":0,\"data\":{\"list\":[],\"config\":{\"mode\":\"rule\"}}}";

// Awaits the endpoint and throws away its value. It yields the ApiError message on failure and
// nullopt on success. Any other exception type escapes to capture(), which turns it into r.error,
// so the test's QVERIFY(r.value) fails.
template <class T>
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const ApiError& e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

// One row of the endpoint table. call starts the request, method and path are what must arrive on
// the wire, and body builds the JSON the request body must equal.
struct EndpointCase
{
    const char* name;
    std::function<QCoro::Task<std::optional<QString>>()> call;
    QByteArray method;
    QString path;
    std::function<Json()> body; // null for GET
};

// A fixed device, so the login request and its expected body are built from the same values.
UserDevice sampleDevice()
{
    UserDevice d;
    d.uuid = QStringLiteral("dev-1");
    d.osType = QStringLiteral("Macos");
    return d;
}

// The same object is passed to updateVersion and used as its expected body, so the request must
// forward it unchanged.
Json updateBody()
{
    return Json{{"appVersion", "1.0.0"}, {"appBuild", 7},        {"flavor", "prod"},
                {"osType", "Macos"},     {"languageCode", "en"}, {"countryCode", "US"}};
}

// The table is built once in a function-local static. endpoints_data refers to rows by their
// position, so the index in a data row must match the position in this vector.
const std::vector<EndpointCase>& cases()
{
    static const std::vector<EndpointCase> all = {
        {"login", [] { return failureOf(AppApi::login(AppApi::signInBody("guest", "dev-1", {}, {}, sampleDevice()))); },
         "POST", "/v1/user/login",
         [] {
             // The referrer is expected to equal the device's osType, and the two empty arguments
             // passed to signInBody add no keys.
             return Json{{"loginType", "guest"},
                         {"account", "dev-1"},
                         {"device", sampleDevice().toJson()},
                         {"referrer", "Macos"}};
         }},
        {"getUserInfo", [] { return failureOf(AppApi::getUserInfo()); }, "GET", "/v1/user", nullptr},
        {"getUserSession", [] { return failureOf(AppApi::getUserSession()); }, "GET", "/v1/user/user_session", nullptr},
        {"kickOut", [] { return failureOf(AppApi::kickOut(42)); }, "POST", "/v1/user/kick_device",
         [] {
             return Json{{"eid", 42}};
         }},
        {"kickOut without device", [] { return failureOf(AppApi::kickOut(std::nullopt)); }, "POST",
         "/v1/user/kick_device",
         [] {
             // A missing device id must still be sent as the key with an explicit JSON null, not
             // left out.
             return Json{{"eid", nullptr}};
         }},
        {"getMessage", [] { return failureOf(AppApi::getMessage()); }, "GET", "/v1/message", nullptr},
        {"getFreeTime", [] { return failureOf(AppApi::getFreeTime()); }, "POST", "/v1/user/get_free_time",
         [] { return Json::object(); }},
        {"getWebToken", [] { return failureOf(AppApi::getWebToken()); }, "POST", "/web/user/token",
         [] { return Json::object(); }},
        {"updateVersion", [] { return failureOf(AppApi::updateVersion(updateBody())); }, "POST", "/v1/app/version",
         updateBody},
        {"getLoginQrCode", [] { return failureOf(AppApi::getLoginQrCode()); }, "POST", "/v1/getLoginQrCode",
         [] { return Json::object(); }},
        {"checkLoginQrCode", [] { return failureOf(AppApi::checkLoginQrCode("ct-9")); }, "POST", "/v1/checkLoginQrCode",
         [] {
             return Json{{"checkToken", "ct-9"}};
         }},
        {"forgot", [] { return failureOf(AppApi::forgot("a@b.c", "n3w", "123456")); }, "POST",
         "/v1/user/forget_password",
         [] {
             return Json{{"email", "a@b.c"}, {"password", "n3w"}, {"code", "123456"}};
         }},
        {"sendCode", [] { return failureOf(AppApi::sendCode("a@b.c")); }, "POST", "/v1/send_email_code",
         [] {
             return Json{{"email", "a@b.c"}};
         }},
        {"enterCode", [] { return failureOf(AppApi::enterCode(0)); }, "POST", "/v2/user/enter_share_code",
         [] {
             return Json{{"userNumber", 0}};
         }},
        {"getNodeList", [] { return failureOf(AppApi::getNodeList()); }, "POST", "/v2/vpn/node/list",
         [] {
             // getNodeList takes no argument, yet its body must carry configVersion 4.
             return Json{{"configVersion", 4}};
         }},
        {"getNodeConfig",
         [] {
             return failureOf(AppApi::getNodeConfig(Json{{"nodeId", 3}, {"version", 1}}));
         },
         "POST", "/vpn/node/config/v5",
         [] {
             // The request was given version 1, but the body on the wire must carry version 5, the
             // current client version and configVersion 5, while nodeId passes through.
             return Json{{"nodeId", 3},
                         {"version", 5},
                         {"clientVersion", AppVersion::current().toStdString()},
                         {"configVersion", 5}};
         }},
        {"getNodeAuth",
         [] {
             return failureOf(AppApi::getNodeAuth(Json{{"nodeId", 3}}));
         },
         "POST", "/v1/vpn/node/auth",
         [] {
             return Json{{"nodeId", 3}};
         }},
        {"getKillSwitchConfig",
         [] {
             return failureOf(AppApi::getKillSwitchConfig(Json{{"protocol", "udp"}}));
         },
         "POST", "/v1/killswitch/config",
         [] {
             return Json{{"protocol", "udp"}};
         }},
        {"reportUserTraffic",
         [] {
             return failureOf(AppApi::reportUserTraffic(Json{{"seq", 1}}));
         },
         "POST", "/v1/user/report_traffic",
         [] {
             return Json{{"seq", 1}};
         }},
        {"reportConnTelemetry",
         [] {
             return failureOf(AppApi::reportConnTelemetry(Json{{"attempt", "a1"}}));
         },
         "POST", "/v1/user/report_conn_telemetry",
         [] {
             return Json{{"attempt", "a1"}};
         }},
    };
    return all;
}

} // namespace

// One server serves every test function. Its port is fixed when it is constructed, so the base URL
// set in initTestCase stays valid for the whole run.
class TstAppApi : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(AppLogger::init());
        initJsonConverters();
        AppConfig config;
        config.serviceBaseUrl = m_server.url();
        AppConfig::setForTesting(config);
    }

    // Runs before every test function and every data row, so requests() and count() only see the
    // current case.
    void init() { m_server.reset(); }

    // Each row is named after its case and carries only its index into cases().
    void endpoints_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << int(i);
    }

    void endpoints()
    {
        QFETCH(int, index);
        const EndpointCase& c = cases()[std::size_t(index)];
        // Every endpoint gets the one answer all of them can decode, so any failure message comes
        // from the request side, not from decoding.
        m_server.setAnswer(c.path, LoopbackHttpServer::json(kUniversalAnswer));

        // r.error is set only for non-ApiError exceptions, because failureOf already turns an
        // ApiError into a message.
        const Result<std::optional<QString>> r = runWithWatchdog(c.call());

        QVERIFY(r.value);
        // The inner optional holds the failure message and is printed when the check fails.
        QVERIFY2(!r.value->has_value(), qPrintable(r.value->value_or("")));
        QCOMPARE(m_server.requests().size(), 1);
        const LoopbackHttpServer::Request& req = m_server.requests().first();
        QCOMPARE(req.method, c.method);
        QCOMPARE(req.path, c.path);
        // Both sides are parsed and dumped again, so differences in whitespace do not break the
        // comparison.
        if (c.body)
            QCOMPARE(QByteArray::fromStdString(Json::parse(req.body.toStdString()).dump()),
                     QByteArray::fromStdString(c.body().dump()));
        else
            QVERIFY(req.body.isEmpty());
    }

    // getFreeTime decodes data into a record with quantity and time. checkLoginQrCode returns only
    // the data object as raw Json, with the envelope stripped.
    void typedResults()
    {
        m_server.setAnswer("/v1/user/get_free_time",
                           LoopbackHttpServer::json("{\"code\":0,\"data\":{\"quantity\":1,\"time\":86400000}}"));
        const auto free = runWithWatchdog(AppApi::getFreeTime());
        QVERIFY(free.value);
        QCOMPARE(free.value->quantity, 1);
        QCOMPARE(free.value->time, 86400000);

        m_server.setAnswer("/v1/checkLoginQrCode",
                           LoopbackHttpServer::json("{\"code\":0,\"data\":{\"isExpired\":false,\"userId\":0}}"));
        const auto qr = runWithWatchdog(AppApi::checkLoginQrCode("ct"));
        QVERIFY(qr.value);
        QCOMPARE(qr.value->dump(), std::string("{\"isExpired\":false,\"userId\":0}"));
    }

    void nodeConfigShapes_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // null: the config {"mode":"rule"} comes back
        // clang-format off
        QTest::newRow("envelope") << QByteArray("{\"code\":0,\"data\":{\"config\":{\"mode\":\"rule\"}}}") << QString();
        // The config is also accepted when the answer has no code/data envelope.
        QTest::newRow("bare") << QByteArray("{\"config\":{\"mode\":\"rule\"}}") << QString();
        QTest::newRow("envelope without config") << QByteArray("{\"code\":0,\"data\":{}}")
                                                 << "Invalid node config response";
        // A non-zero code makes its msg the error message.
        QTest::newRow("refused") << QByteArray("{\"code\":1001,\"msg\":\"Node is full\",\"data\":null}")
                                 << "Node is full";
        // A top-level array is treated the same as a missing config.
        QTest::newRow("list") << QByteArray("[]") << "Invalid node config response";
        // clang-format on
    }

    void nodeConfigShapes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        m_server.setAnswer("/vpn/node/config/v5", LoopbackHttpServer::json(answer));
        // Only the decoded result is checked here; the request body was already checked by
        // endpoints.
        const auto r = runWithWatchdog(AppApi::getNodeConfig(Json::object()));
        if (error.isNull()) {
            QVERIFY2(r.value, r.error ? qPrintable(r.error->message()) : "");
            QCOMPARE(r.value->dump(), std::string("{\"mode\":\"rule\"}"));
        } else {
            QVERIFY(r.error);
            QCOMPARE(r.error->message(), error);
        }
    }
};

// Generates main for this test class.
CORVANE_TEST_MAIN(TstAppApi)
#include "tst_app_api.moc"
