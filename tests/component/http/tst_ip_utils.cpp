// The public address lookup against local stand-ins of its sources: the
// order of the sources, their mappings, and the two warning lines.
#include "common/app_config.h"
#include "utils/ip_util/ip_utils.h"

#include "http_test_support.h"
#include "loopback_http_server.h"
#include "test_main.h"

using Answer = LoopbackHttpServer::Answer;

namespace {

// Besides the mapped keys, this answer carries keys the model has no place for (in_eu, a numeric
// postal, country_area). The first row still expects the lookup to succeed, with isp taken from
// org.
const char* kSourceA =
    "{\"ip\":\"203.0.113.7\",\"city\":\"Lyon\",\"region\":\"Auvergne-Rhone-Alpes\",\"country\":\"FR\","
    "\"country_code\":\"FR\",\"in_eu\":true,\"postal\":69001,\"latitude\":45.75,\"longitude\":4.85,"
    "\"country_area\":547030.0,\"org\":\"Example Telecom\"}";
// Source B sends its coordinates as texts and its provider as organization_name. The rows expect
// 51.5 and -0.12 as numbers, and empty region and city, since B has neither key.
const char* kSourceB =
    "{\"ip\":\"198.51.100.2\",\"latitude\":\"51.5\",\"longitude\":\"-0.12\",\"accuracy\":20,\"asn\":64500,"
    "\"country\":\"United Kingdom\",\"country_code\":\"GB\",\"organization_name\":\"Example Net\"}";
// Source C names the address query and the region regionName, and sends lat and lon as numbers.
const char* kSourceC =
    "{\"status\":\"success\",\"query\":\"192.0.2.9\",\"regionName\":\"Bavaria\",\"city\":\"Munich\","
    "\"country\":\"Germany\",\"countryCode\":\"DE\",\"isp\":\"Example ISP\",\"lat\":48.1,\"lon\":11.6}";
// The backend wraps its fields in data under a code of 0. The rows with code 500 and with no data
// show what each of those changes.
const char* kBackend =
    "{\"code\":0,\"data\":{\"ip\":\"100.64.0.1\",\"country\":\"Japan\",\"countryCode\":\"JP\",\"region\":\"Tokyo\","
    "\"city\":\"Tokyo\",\"isp\":\"Example Carrier\",\"lat\":35.7,\"lon\":139.7}}";

// Arguments follow the member order of IpModel, not the order of the JSON keys: ip, region, isp,
// country, countryCode, city, lat, lon.
IpModel model(std::optional<QString> ip, std::optional<QString> region, std::optional<QString> isp,
              std::optional<QString> country, std::optional<QString> countryCode, std::optional<QString> city,
              double lat, double lon)
{
    return IpModel{ip, region, isp, country, countryCode, city, lat, lon};
}

} // namespace

// Registers IpModel so QTest can hold it in a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(IpModel)

class TstIpUtils : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_server;

    // Counts every lookup warning in the log read so far, so each case compares the difference
    // from a count taken before its own lookup.
    int lookupWarnings() const { return int(readAppLog().count("WARN [HTTP] ip lookup ")); }

    // All four sources point at one server, which tells them apart only by request path; the rest
    // of the config stays at its defaults.
    void pointAllAt(const QString& url)
    {
        AppConfig config;
        config.serviceBaseUrl = url;
        config.geoIpSourceA = url;
        config.geoIpSourceB = url;
        config.geoIpSourceC = url;
        AppConfig::setForTesting(config);
    }

private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    // Runs before every case: fallThrough compares absolute request counts, and
    // everySourceUnreachable points the config at a closed port, so both the server and the URLs
    // are set afresh.
    void init()
    {
        m_server.reset();
        pointAllAt(m_server.url());
    }

    void fallThrough_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<QByteArray>("c");
        QTest::addColumn<QByteArray>("backend");
        QTest::addColumn<IpModel>("expected");
        QTest::addColumn<QList<int>>("asked"); // A, B, C, backend
        QTest::addColumn<int>("warnings");
        // An empty body is skipped when routes are installed, so that path gets no answer.
        const QByteArray down; // empty: the path answers 404
        QTest::newRow("A answers: nothing else asked")
            << QByteArray(kSourceA) << QByteArray(kSourceB) << QByteArray(kSourceC) << QByteArray(kBackend)
            << model("203.0.113.7", "Auvergne-Rhone-Alpes", "Example Telecom", "FR", "FR", "Lyon", 45.75, 4.85)
            << QList<int>{1, 0, 0, 0} << 0;
        // asked {2,1,0,0}: A is tried twice before the lookup moves on, and B ends the search once
        // it answers; the case still expects one lookup warning although an answer was found.
        QTest::newRow("A down twice, B answers: no region or city, coordinates from texts")
            << down << QByteArray(kSourceB) << QByteArray(kSourceC) << QByteArray(kBackend)
            << model("198.51.100.2", "", "Example Net", "United Kingdom", "GB", "", 51.5, -0.12)
            << QList<int>{2, 1, 0, 0} << 1;
        QTest::newRow("A and B down, C answers")
            << down << down << QByteArray(kSourceC) << QByteArray(kBackend)
            << model("192.0.2.9", "Bavaria", "Example ISP", "Germany", "DE", "Munich", 48.1, 11.6)
            << QList<int>{2, 1, 1, 0} << 1;
        QTest::newRow("only the backend answers")
            << down << down << down << QByteArray(kBackend)
            << model("100.64.0.1", "Tokyo", "Example Carrier", "Japan", "JP", "Tokyo", 35.7, 139.7)
            << QList<int>{2, 1, 1, 1} << 1;
        // A refusal still yields a model, the empty IpModel{}, since fallThrough requires r.value
        // in every row.
        QTest::newRow("backend refuses with a non-zero code")
            << down << down << down << QByteArray("{\"code\":500,\"msg\":\"busy\"}") << IpModel{}
            << QList<int>{2, 1, 1, 1} << 1;
        QTest::newRow("backend without data: texts absent")
            << down << down << down << QByteArray("{\"code\":0}") << model({}, {}, {}, {}, {}, {}, 0, 0)
            << QList<int>{2, 1, 1, 1} << 1;
        // An answer without an ip still ends the search at A: B, C and the backend are never
        // asked, no warning is logged, and only country comes through.
        QTest::newRow("A without ip ends the search with no address")
            << QByteArray("{\"country\":\"FR\"}") << QByteArray(kSourceB) << QByteArray(kSourceC)
            << QByteArray(kBackend) << model({}, {}, {}, "FR", {}, {}, 0, 0) << QList<int>{1, 0, 0, 0} << 0;
        // A numeric field sent as text fails source A, though B's texts are accepted, so the
        // result is B's and A is tried twice.
        QTest::newRow("A with a wrong type fails that source")
            << QByteArray("{\"ip\":\"203.0.113.7\",\"latitude\":\"45\"}") << QByteArray(kSourceB)
            << QByteArray(kSourceC) << QByteArray(kBackend)
            << model("198.51.100.2", "", "Example Net", "United Kingdom", "GB", "", 51.5, -0.12)
            << QList<int>{2, 1, 0, 0} << 1;
        // Unlike a wrong type at A, unreadable coordinate texts at B give 0 and keep the answer;
        // region and city come back empty while isp and country stay absent.
        QTest::newRow("B with junk coordinates gives zero")
            << down << QByteArray("{\"ip\":\"198.51.100.2\",\"latitude\":\"north\"}") << down << down
            << model("198.51.100.2", "", {}, {}, {}, "", 0, 0) << QList<int>{2, 1, 0, 0} << 1;
        // A body that is not JSON counts as a failure: A is retried, B is down, and C answers.
        QTest::newRow("an HTML page is no answer")
            << QByteArray("<html>rate limited</html>") << down << QByteArray(kSourceC) << down
            << model("192.0.2.9", "Bavaria", "Example ISP", "Germany", "DE", "Munich", 48.1, 11.6)
            << QList<int>{2, 1, 1, 0} << 1;
    }

    void fallThrough()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(QByteArray, c);
        QFETCH(QByteArray, backend);
        QFETCH(IpModel, expected);
        QFETCH(QList<int>, asked);
        QFETCH(int, warnings);
        // A's path and C's differ only by the trailing slash, so the counts below hold only if the
        // server matches paths exactly.
        const QList<std::pair<QString, QByteArray>> routes = {
            {"/json/", a}, {"/v1/ip/geo.json", b}, {"/json", c}, {"/v1/geoIp", backend}};
        for (const auto& [path, body] : routes)
            if (!body.isEmpty())
                m_server.setAnswer(path, LoopbackHttpServer::json(body));
        const int warningsBefore = lookupWarnings();

        const auto r = runWithWatchdog(IpUtils::getIpInfo());

        // Every row, failed ones included, expects a value; what differs is the model it carries.
        QVERIFY(r.value);
        const IpModel& m = *r.value;
        QCOMPARE(m.ip, expected.ip);
        QCOMPARE(m.region, expected.region);
        QCOMPARE(m.isp, expected.isp);
        QCOMPARE(m.country, expected.country);
        QCOMPARE(m.countryCode, expected.countryCode);
        QCOMPARE(m.city, expected.city);
        QCOMPARE(m.lat, expected.lat);
        QCOMPARE(m.lon, expected.lon);
        QCOMPARE(QList<int>({m_server.count("/json/"), m_server.count("/v1/ip/geo.json"), m_server.count("/json"),
                             m_server.count("/v1/geoIp")}),
                 asked);
        QCOMPARE(lookupWarnings() - warningsBefore, warnings);
        // The lookup carries no credentials.
        for (const auto& req : m_server.requests())
            QVERIFY(!req.headers.contains("authorization") && !req.headers.contains("device"));
    }

    // With nothing listening, the lookup still gives an empty model and logs exactly two lookup
    // warnings, one naming ipify and one naming geoIp.
    void everySourceUnreachable()
    {
        pointAllAt(closedPortUrl());
        const int before = lookupWarnings();
        const auto r = runWithWatchdog(IpUtils::getIpInfo());
        QVERIFY(r.value);
        QVERIFY(*r.value == IpModel{});
        QCOMPARE(lookupWarnings() - before, 2);
        const QByteArray log = readAppLog();
        QVERIFY(log.contains("WARN [HTTP] ip lookup ipify failed: Cannot connect to the server"));
        QVERIFY(log.contains("WARN [HTTP] ip lookup geoIp failed: Cannot connect to the server"));
    }

    void sourceThatNeverAnswers()
    {
        Answer hang;
        hang.hang = true;
        m_server.setAnswer("/json/", hang);
        m_server.setAnswer("/v1/ip/geo.json", LoopbackHttpServer::json(kSourceB));
        // A 200 ms transfer timeout lets the hanging source fail well inside the watchdog, after
        // which B answers.
        IpUtils::_getInstance().transferTimeout = std::chrono::milliseconds(200);
        const auto r = runWithWatchdog(IpUtils::getIpInfo());
        // Restored before any check, since a failed QVERIFY returns at once and would leave the
        // short timeout in place for later cases.
        IpUtils::_getInstance().transferTimeout = IpUtils::kTransferTimeout;
        QVERIFY(r.value);
        QCOMPARE(r.value->ip, std::optional<QString>("198.51.100.2"));
    }
};

CORVANE_TEST_MAIN(TstIpUtils)
#include "tst_ip_utils.moc"
