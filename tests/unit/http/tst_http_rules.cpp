// Rules of the service client that need no server: payload conversion,
// retry decisions, version parameters, the node-configuration answer check,
// the client version and country names.
#include "common/app_version.h"
#include "http/app_api.h"
#include "http/app_http.h"
#include "http/auth_interceptor.h"
#include "http/base_resp.h"
#include "model/json_converter_registry.h"
#include "utils/country_display.h"

#include "test_main.h"

// These registrations let the QTest data columns and QFETCH hold the failure enum and the optional
// values used in the retry and area tables below.
Q_DECLARE_METATYPE(http::Failure)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Keeps JSON literals out of the test class (moc does not read raw strings).
Json J(const char* text)
{
    return Json::parse(text);
}

} // namespace

class TstHttpRules : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every slot, so the registry already knows the UserData and VpnNodeList
    // decoders that converterOrder relies on.
    void initTestCase() { initJsonConverters(); }

    // The registry applies its cases in a fixed order: null input, text results, registered
    // records, plain values, then a refusal for unregistered records; each block below exercises
    // one step.
    void converterOrder()
    {
        JsonConverterRegistry& r = JsonConverterRegistry::instance();
        // Null gives none whatever the type.
        QVERIFY(!r.convert<UserData>(Json(nullptr)));
        QVERIFY(!r.convert<QString>(Json(nullptr)));
        // Text results take the value's text form.
        QCOMPARE(*r.convert<QString>(J("\"plain\"")), QStringLiteral("plain"));
        // An object asked for as text is not refused but returned as its compact JSON text.
        QCOMPARE(*r.convert<QString>(J("{\"a\":1}")), QStringLiteral("{\"a\":1}"));
        // Registered records go through their decoder.
        QCOMPARE(r.convert<UserData>(J("{\"id\":4,\"level\":\"3\"}"))->level, 3);
        QCOMPARE(r.convert<VpnNodeList>(J("{\"list\":[{\"id\":1}]}"))->list->size(), std::size_t(1));
        // Anything else is the value itself, checked.
        QCOMPARE(*r.convert<qint64>(J("12")), 12);
        // Plain values are not coerced: the string "12" throws for qint64 although the number 12
        // decodes, and an array throws for a record type.
        QVERIFY_THROWS_EXCEPTION(DecodeError, r.convert<qint64>(J("\"12\"")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, r.convert<UserData>(J("[1]")));
        // A record type nobody registered fails the check.
        QVERIFY_THROWS_EXCEPTION(DecodeError, r.convert<Plan>(J("{\"id\":1}")));
    }

    void decodeErrorsNameTheKey()
    {
        try {
            // Code 0 means the envelope itself is accepted, so the failure can only come from the
            // data member, which lacks its list.
            envelope::unwrap<UserSession>(J("{\"code\":0,\"data\":{\"maxClient\":2}}"), 200);
            QFAIL("a session without list must not decode");
        } catch (const ApiError& e) {
            QCOMPARE(e.kind(), ApiError::Kind::decode);
            // The message names the full path from the envelope root, "data.list", not just
            // "list".
            QVERIFY2(e.message().contains("\"data.list\""), qPrintable(e.message()));
        }
    }

    // 408, 429, 440, 460, 499 and the listed 5xx statuses are retried; the other 4xx statuses and
    // 501, 505 and 526 are not. Failures without a status are retried except a cancellation.
    // Format and size failures carry status 200 to show that a good status does not make them
    // retryable.
    void shouldRetry_data()
    {
        QTest::addColumn<http::Failure>("failure");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<bool>("retry");
        // addRow formats the status into the row name, so each status gets its own named row.
        for (int s : {408, 429, 440, 460, 499, 500, 502, 503, 504, 520, 521, 522, 523, 524, 525, 527, 598, 599})
            QTest::addRow("status %d", s) << http::Failure::badResponse << std::optional<int>(s) << true;
        for (int s : {400, 401, 403, 404, 409, 422, 501, 505, 526})
            QTest::addRow("status %d", s) << http::Failure::badResponse << std::optional<int>(s) << false;
        QTest::newRow("bad answer without status") << http::Failure::badResponse << std::optional<int>() << true;
        QTest::newRow("time-out") << http::Failure::timeout << std::optional<int>() << true;
        QTest::newRow("connection") << http::Failure::connection << std::optional<int>() << true;
        QTest::newRow("tls") << http::Failure::tls << std::optional<int>() << true;
        QTest::newRow("other") << http::Failure::other << std::optional<int>() << true;
        QTest::newRow("cancelled") << http::Failure::cancelled << std::optional<int>() << false;
        QTest::newRow("parse error") << http::Failure::format << std::optional<int>(200) << false;
        QTest::newRow("body too large") << http::Failure::tooLarge << std::optional<int>(200) << false;
    }

    void shouldRetry()
    {
        QFETCH(http::Failure, failure);
        QFETCH(std::optional<int>, status);
        QFETCH(bool, retry);
        QCOMPARE(AppHttp::shouldRetry(failure, status), retry);
    }

    void versionParams()
    {
        // The version member already in the input, 1, is overwritten with 5, and clientVersion and
        // configVersion are added. Comparing the dumped text also pins the member order: nodeId
        // and version stay where they were and the two new members follow in the order added.
        const Json out = AppApi::withConfigVersionParams(J("{\"nodeId\":3,\"version\":1}"), "2.4.0");
        QCOMPARE(out.dump(),
                 std::string("{\"nodeId\":3,\"version\":5,\"clientVersion\":\"2.4.0\",\"configVersion\":5}"));
    }

    // A null error means the answer must be accepted and yield the config object; otherwise the
    // refusal's message must equal the given text.
    void nodeConfigAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // null: accepted, config is {"mode":"rule"}
        // clang-format off
        QTest::newRow("envelope") << QByteArray("{\"code\":0,\"data\":{\"config\":{\"mode\":\"rule\"}}}") << QString();
        // Both the envelope form and a bare object with config at the top level are accepted.
        QTest::newRow("bare") << QByteArray("{\"config\":{\"mode\":\"rule\"}}") << QString();
        QTest::newRow("envelope without config") << QByteArray("{\"code\":0,\"data\":{}}")
                                                 << "Invalid node config response";
        QTest::newRow("envelope with null data") << QByteArray("{\"code\":0,\"data\":null}")
                                                 << "Invalid node config response";
        // With a non-zero code the answer's own msg becomes the error, and with no msg the message
        // is empty rather than the generic text.
        QTest::newRow("non-zero code") << QByteArray("{\"code\":7,\"msg\":\"Node offline\",\"data\":{}}")
                                       << "Node offline";
        QTest::newRow("non-zero code, no msg") << QByteArray("{\"code\":7,\"data\":{}}") << "";
        // A config given as text instead of an object, an empty object and a top-level array all
        // get the generic refusal.
        QTest::newRow("config not an object") << QByteArray("{\"config\":\"mode: rule\"}")
                                              << "Invalid node config response";
        QTest::newRow("empty object") << QByteArray("{}") << "Invalid node config response";
        QTest::newRow("not an object") << QByteArray("[{\"config\":{}}]") << "Invalid node config response";
        // clang-format on
    }

    void nodeConfigAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        try {
            const Json config = AppApi::nodeConfigFromAnswer(Json::parse(answer.toStdString()));
            // Reaching this line means nothing was thrown, so a row that expects a refusal fails
            // here.
            QVERIFY2(error.isNull(), "accepted an answer it must refuse");
            QCOMPARE(config.dump(), std::string("{\"mode\":\"rule\"}"));
        } catch (const ApiError& e) {
            QCOMPARE(e.message(), error);
        }
    }

    void appVersion()
    {
        QCOMPARE(AppVersion::current(), QStringLiteral(CORVANE_VERSION));
        // Blank or empty package text falls back to 0.0.0; otherwise the surrounding whitespace
        // and newline are trimmed off.
        QCOMPARE(AppVersion::fromPackageVersion("  "), QStringLiteral("0.0.0"));
        QCOMPARE(AppVersion::fromPackageVersion(""), QStringLiteral("0.0.0"));
        QCOMPARE(AppVersion::fromPackageVersion(" 1.2.3\n"), QStringLiteral("1.2.3"));
    }

    // Normalising upper-cases the code and turns "uk" into "GB"; an empty string stays empty and
    // an absent code stays absent rather than becoming "".
    void normalizeAreaCode_data()
    {
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<std::optional<QString>>("normalized");
        QTest::newRow("uk") << std::optional<QString>("uk") << std::optional<QString>("GB");
        QTest::newRow("lower case") << std::optional<QString>("de") << std::optional<QString>("DE");
        QTest::newRow("empty") << std::optional<QString>("") << std::optional<QString>("");
        QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
    }

    void normalizeAreaCode()
    {
        QFETCH(std::optional<QString>, code);
        QFETCH(std::optional<QString>, normalized);
        QCOMPARE(::normalizeAreaCode(code), normalized);
    }

    // The area is read case-insensitively with "uk" as GB; the old language codes iw and in still
    // pick Hebrew and Indonesian, and an unknown or empty language falls back to English. "auto",
    // empty, absent, unassigned, grouping and full-name inputs all give no name.
    void countryNames_data()
    {
        QTest::addColumn<std::optional<QString>>("area");
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<QString>>("name");
        using N = std::optional<QString>;
        // clang-format off
        QTest::newRow("uk in English") << N("uk") << "en" << N("United Kingdom");
        QTest::newRow("de in French") << N("de") << "fr" << N("Allemagne");
        QTest::newRow("de in Brazilian Portuguese") << N("DE") << "pt-BR" << N("Alemanha");
        QTest::newRow("deprecated code iw is Hebrew") << N("de") << "iw" << N(QString::fromUtf8("גרמניה"));
        QTest::newRow("deprecated code in is Indonesian") << N("de") << "in" << N("Jerman");
        QTest::newRow("unknown language gives English") << N("de") << "xx" << N("Germany");
        QTest::newRow("no language gives English") << N("jp") << "" << N("Japan");
        QTest::newRow("auto") << N("auto") << "en" << N();
        QTest::newRow("empty") << N("") << "en" << N();
        QTest::newRow("absent") << N() << "en" << N();
        QTest::newRow("not a country") << N("ZZ") << "en" << N();
        QTest::newRow("a grouping, not a country") << N("EU") << "en" << N();
        QTest::newRow("a code that is no code") << N("Germany") << "en" << N();
        // clang-format on
    }

    void countryNames()
    {
        QFETCH(std::optional<QString>, area);
        QFETCH(QString, language);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(resolveCountryName(area, language), name);
        // lookupCountry finds a record exactly when a name resolves, so the two functions agree on
        // which areas count as countries.
        QCOMPARE(lookupCountry(area).has_value(), name.has_value());
    }

    void lookupCountryRecord()
    {
        // Looking up the "uk" alias returns the record under its normalised code, GB.
        const std::optional<CountryInfo> gb = lookupCountry(QStringLiteral("uk"));
        QVERIFY(gb);
        QCOMPARE(gb->code, QStringLiteral("GB"));
        QCOMPARE(gb->name, QStringLiteral("United Kingdom"));
    }
};

CORVANE_TEST_MAIN(TstHttpRules)
#include "tst_http_rules.moc"
