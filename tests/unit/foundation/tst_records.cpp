/*
 * Tests the JSON records' decoding rules: which fields reject a wrong type and which coerce it,
 * how a node's type field is split, and how encoding orders keys and maps fields back.
 * decodeVerdict turns each fromJson call into a string, so table rows can name the expected
 * failure as a key path such as "list[0].device.eid", or "ok". The remaining tests cover default
 * values, the formatting of the expiry and login dates, and the clamping of numbers beyond the
 * qint64 range.
 */
#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_device.h"
#include "model/user_session.h"
#include "model/vpn_node.h"

#include "test_main.h"

namespace {
Json parse(const char* text)
{
    return Json::parse(text);
}

// Decodes `text` as R; returns the offending key, or "ok".
template <class R>
QString decodeVerdict(const char* text)
{
    // "ok" is returned only when fromJson completes. A DecodeError yields its key path, and any
    // other exception escapes and fails the test.
    try {
        R::fromJson(parse(text));
        return "ok";
    } catch (const DecodeError& e) {
        return QString::fromStdString(e.key());
    }
}
} // namespace

class TstRecords : public QObject
{
    Q_OBJECT
private slots:
    // Each row names the record type, the JSON to decode and the expected verdict.
    void decodeVerdicts_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("verdict");
        // clang-format off
        QTest::newRow("user: text id fails") << "UserData" << R"({"id":"12"})" << "id";
        // level is tolerant of text, unlike id in the row above.
        QTest::newRow("user: text level tolerated") << "UserData" << R"({"level":"3"})" << "ok";
        QTest::newRow("user: bool havePassword as text") << "UserData" << R"({"havePassword":"yes"})" << "havePassword";
        QTest::newRow("node: text port fails") << "VpnNode" << R"({"connPort":"443"})" << "connPort";
        QTest::newRow("node: odd type ignored") << "VpnNode" << R"({"type":[1]})" << "ok";
        // UserSession requires "list", while MessageData may omit its own, as the "messages" row
        // below shows.
        QTest::newRow("session: list required") << "UserSession" << R"({"maxClient":3})" << "list";
        QTest::newRow("session: empty list") << "UserSession" << R"({"list":[]})" << "ok";
        QTest::newRow("session: element not object") << "UserSession" << R"({"list":[1]})" << "list[0]";
        QTest::newRow("session: nested device type") << "UserSession" << R"({"list":[{"device":{"eid":"x"}}]})"
                                                     << "list[0].device.eid";
        QTest::newRow("messages: list absent ok") << "MessageData" << R"({})" << "ok";
        QTest::newRow("node list: not a list") << "VpnNodeList" << R"({"list":{}})" << "list";
        QTest::newRow("plan: price from number only") << "PlanData" << R"({"list":[{"priceAccount":"1"}]})"
                                                      << "list[0].priceAccount";
        // A null value counts as absent, so it is not a type error.
        QTest::newRow("update: null is absent") << "UpdateModel" << R"({"isForce":null})" << "ok";
        QTest::newRow("device: lat as text fails") << "UserDevice" << R"({"lat":"1.5"})" << "lat";
        // clang-format on
    }

    void decodeVerdicts()
    {
        QFETCH(QString, record);
        QFETCH(QString, json);
        QFETCH(QString, verdict);
        const QByteArray text = json.toUtf8();
        QString got;
        // The record name picks the type to decode. An unknown name leaves `got` empty, so the
        // comparison fails instead of passing quietly.
        if (record == "UserData")
            got = decodeVerdict<UserData>(text);
        else if (record == "VpnNode")
            got = decodeVerdict<VpnNode>(text);
        else if (record == "UserSession")
            got = decodeVerdict<UserSession>(text);
        else if (record == "MessageData")
            got = decodeVerdict<MessageData>(text);
        else if (record == "VpnNodeList")
            got = decodeVerdict<VpnNodeList>(text);
        else if (record == "PlanData")
            got = decodeVerdict<PlanData>(text);
        else if (record == "UpdateModel")
            got = decodeVerdict<UpdateModel>(text);
        else if (record == "UserDevice")
            got = decodeVerdict<UserDevice>(text);
        QCOMPARE(got, verdict);
    }

    // For level and earn, numbers are kept (a fraction in level is cut, 2.9 to 2) and digit texts
    // are parsed. Junk text, bools and absence all give 0.
    void tolerantUserFields_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("level");
        QTest::addColumn<double>("earn");
        QTest::newRow("numbers") << R"({"level":2.9,"earn":3})" << qint64(2) << 3.0;
        QTest::newRow("digit texts") << R"({"level":"3","earn":"12.5"})" << qint64(3) << 12.5;
        QTest::newRow("junk texts") << R"({"level":"gold","earn":"lots"})" << qint64(0) << 0.0;
        QTest::newRow("absent") << R"({})" << qint64(0) << 0.0;
        QTest::newRow("bool") << R"({"level":true,"earn":false})" << qint64(0) << 0.0;
    }

    void tolerantUserFields()
    {
        QFETCH(QString, json);
        QFETCH(qint64, level);
        QFETCH(double, earn);
        const UserData u = UserData::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(u.level, level);
        QCOMPARE(u.earn, earn);
    }

    // "type" carries either a protocol name or a number. A name goes to protocolType and leaves
    // type at 0, but an explicit protocolType wins over it. A number is cut to an integer (2.7 to
    // 2), and empty text sets neither.
    void nodeTypeRule_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("protocolType"); // "-" for none
        QTest::addColumn<qint64>("type");
        // clang-format off
        QTest::newRow("name in type") << R"({"type":"hysteria2"})" << "hysteria2" << qint64(0);
        QTest::newRow("both names: protocolType wins") << R"({"type":"vless","protocolType":"tuic"})" << "tuic" << qint64(0);
        QTest::newRow("number type") << R"({"type":2})" << "-" << qint64(2);
        QTest::newRow("fraction type") << R"({"type":2.7})" << "-" << qint64(2);
        QTest::newRow("empty text") << R"({"type":""})" << "-" << qint64(0);
        QTest::newRow("absent") << R"({})" << "-" << qint64(0);
        // clang-format on
    }

    void nodeTypeRule()
    {
        QFETCH(QString, json);
        QFETCH(QString, protocolType);
        QFETCH(qint64, type);
        const VpnNode n = VpnNode::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(n.protocolType.value_or("-"), protocolType);
        QCOMPARE(n.type, type);
    }

    // Absent fields take defaults: pingValue 10000, level 0, name unset. Encoding writes
    // protocolType under "type" with no "protocolType" key, writes an unset name as null, and puts
    // "id" first. Decoding that output gives protocolType "vless" and type 0, so the numeric type
    // 3 does not survive the round trip.
    void nodeDefaultsAndRoundTrip()
    {
        const VpnNode n = VpnNode::fromJson(parse(R"({"id":5,"protocolType":"vless","type":3})"));
        QCOMPARE(n.pingValue, qint64(10000));
        QCOMPARE(n.level, qint64(0));
        QVERIFY(!n.name.has_value()); // absent, not the empty text
        const Json out = n.toJson();
        QVERIFY(!out.contains("protocolType"));
        QCOMPARE(out["type"].get<std::string>(), std::string("vless"));
        QVERIFY(out["name"].is_null());
        QCOMPARE(out.begin().key(), std::string("id"));
        const VpnNode back = VpnNode::fromJson(out);
        QCOMPARE(back.protocolType, std::optional<QString>("vless"));
        QCOMPARE(back.type, qint64(0));
    }

    void userRoundTripKeepsKeyOrder()
    {
        // The keys are given out of order so the test can show that encoding imposes its own
        // order: 18 keys, from "token" to "earn". Decoding the output again gives a record equal
        // to the first decode.
        const char* text = R"({"earn":1.5,"token":"t","level":4,"expireTime":1709769600000,"role":"user"})";
        const Json out = UserData::fromJson(parse(text)).toJson();
        std::vector<std::string> keys;
        for (auto it = out.begin(); it != out.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys.front(), std::string("token"));
        QCOMPARE(keys.back(), std::string("earn"));
        QCOMPARE(keys.size(), size_t(18));
        QCOMPARE(UserData::fromJson(out), UserData::fromJson(parse(text)));
    }

    void expireTimeText_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<qint64>("level");
        // The time is built in local time. Level 0 gives "Expired" whatever the date; otherwise
        // the language picks the date order (en M/d/yyyy, de d.M.yyyy) with a 24-hour time.
        QTest::addColumn<QString>("expected");
        // 2024-03-07 14:05 local time
        // clang-format off
        QTest::newRow("expired en") << "en" << qint64(0) << "Expired";
        QTest::newRow("en") << "en" << qint64(1) << "3/7/2024 14:05";
        QTest::newRow("de") << "de" << qint64(2) << "7.3.2024 14:05";
        // clang-format on
    }

    void expireTimeText()
    {
        QFETCH(QString, lang);
        QFETCH(qint64, level);
        QFETCH(QString, expected);
        UserData u;
        u.level = level;
        u.expireTime = QDateTime(QDate(2024, 3, 7), QTime(14, 5)).toMSecsSinceEpoch();
        QCOMPARE(u.getExpireTime(lang), expected);
    }

    void loginTime()
    {
        UserSessionItem item;
        // The formatted day uses local time, so 23:59 on the 7th stays on the 7th. An unset
        // createTime counts as 0 ms, and the expected text is computed the same way because the
        // epoch's local date depends on the time zone.
        item.createTime = QDateTime(QDate(2024, 3, 7), QTime(23, 59)).toMSecsSinceEpoch();
        QCOMPARE(item.getLoginTime(), QString("2024-03-07"));
        item.createTime.reset();
        QCOMPARE(item.getLoginTime(), QDateTime::fromMSecsSinceEpoch(0).toString("yyyy-MM-dd"));
    }

    void hostileNumbersDoNotCrash()
    {
        // Out-of-range numbers clamp: 1e300 becomes qint64 max, -1e300 becomes min, and
        // 18446744073709551615 (2^64 - 1) becomes max.
        const VpnNode n = VpnNode::fromJson(parse(R"({"id":1e300,"connPort":-1e300,"delay":18446744073709551615})"));
        QCOMPARE(*n.id, std::numeric_limits<qint64>::max());
        QCOMPARE(*n.connPort, std::numeric_limits<qint64>::min());
        QCOMPARE(*n.delay, std::numeric_limits<qint64>::max());
    }
};

CORVANE_TEST_MAIN(TstRecords)
#include "tst_records.moc"
