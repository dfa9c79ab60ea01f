// Everything that reads outside input gets thousands of damaged versions of
// a valid input: flipped, cut, repeated and spliced bytes. A parser may
// refuse (throw an exception, return an empty value) but never crash or
// hang. Deterministic: the same damage on every run.
#include "channel/helper_rpc.h"
#include "channel/node_auth.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/json_fields.h"
#include "http/base_resp.h"
#include "http/http_transport.h"
#include "model/app_data.h"
#include "model/vpn_node.h"
#include "services/config_transformer_service.h"
#include "services/kill_switch.h"
#include "services/networksetup_parsing.h"
#include "services/usage_report_queue.h"

#include "test_main.h"

#include <functional>
#include <random>

namespace {

// Damaged rounds per seed text; survive also runs the undamaged seed first, so it calls the parser
// 1501 times, surviveShapes 1500.
constexpr int kRoundsPerSeed = 1500;

// Applies a short random edit script to a byte array; the mt19937 stream is seeded, so the same
// seed gives the same edits on every run.
class Damage
{
public:
    explicit Damage(std::uint32_t seed)
        : m_rng(seed)
    {
    }

    QByteArray operator()(const QByteArray& input)
    {
        QByteArray out = input;
        // One to four edits, each working on the result of the last.
        const int steps = 1 + pick(4);
        for (int i = 0; i < steps; ++i) {
            // An empty array only allows position 0, which every insert below accepts.
            const int at = out.isEmpty() ? 0 : pick(out.size());
            switch (pick(7)) {
            case 0: // flip a byte
                // The guard is needed because position 0 does not exist in an empty array.
                if (!out.isEmpty())
                    out[at] = static_cast<char>(pick(256));
                break;
            case 1: // cut the end
                // Can leave the array empty, e.g. when at is 0.
                out.truncate(at);
                break;
            case 2: // drop a run
                // A run reaching past the end removes only up to the end.
                out.remove(at, 1 + pick(8));
                break;
            case 3: // repeat a run
                // mid returns fewer bytes near the end, so the copied run is shortened there.
                out.insert(at, out.mid(at, 1 + pick(16)));
                break;
            case 4: // a structural character somewhere
                // pick(10) chooses one of the ten listed characters; the last is the embedded NUL,
                // not the literal's terminator.
                out.insert(at, "{}[]\":,\\\n\0"[pick(10)]);
                break;
            case 5: // a large or odd number
                // One below the smallest qint64, or an exponent beyond the range of double.
                out.insert(at, QByteArray(pick(2) ? "-9223372036854775809" : "1e999"));
                break;
            default: // splice in a part of the input
                // Splices from the undamaged input, so pieces of valid structure land in odd
                // places.
                out.insert(at, input.mid(pick(std::max<qsizetype>(1, input.size())), 1 + pick(32)));
                break;
            }
        }
        return out;
    }

private:
    // Returns 0 for an empty range so callers need no guard, and reduces the 32-bit draw modulo n.
    int pick(qsizetype n) { return n <= 0 ? 0 : static_cast<int>(m_rng() % static_cast<std::uint32_t>(n)); }
    std::mt19937 m_rng;
};

// Runs `parse` over the seed and its damaged versions; exceptions are
// refusals, not failures.
void survive(const QByteArray& seed, const std::function<void(const QByteArray&)>& parse)
{
    // The generator is seeded from the hash of the seed text, so each text gets its own damage
    // sequence.
    Damage damage(static_cast<std::uint32_t>(qHash(seed)));
    for (int i = 0; i <= kRoundsPerSeed; ++i) {
        const QByteArray input = i == 0 ? seed : damage(seed);
        try {
            // Only std::exception counts as a refusal; any other throw, a crash or a hang fails
            // the run.
            parse(input);
        } catch (const std::exception&) {
        }
    }
}

Json jsonOf(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

// Collects depth-first a pointer to every value, the root first, so surviveShapes can pick any
// position to replace.
void collectPointers(const Json& j, const Json::json_pointer& at, std::vector<Json::json_pointer>& out)
{
    out.push_back(at);
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)
            collectPointers(it.value(), at / it.key(), out);
    else if (j.is_array())
        for (size_t i = 0; i < j.size(); ++i)
            collectPointers(j[i], at / i, out);
}

// The well-formed kind of damage: values of the wrong type anywhere in a
// valid document, as a service answering with another shape would send.
void surviveShapes(const QByteArray& seed, const std::function<void(const QByteArray&)>& parse)
{
    // The seed must be valid JSON: this parse runs outside the try, so a bad seed fails the case
    // instead of being skipped.
    const Json original = jsonOf(seed);
    std::vector<Json::json_pointer> pointers;
    collectPointers(original, Json::json_pointer(), pointers);
    // Covers null, a bool, edge integers, a huge float, empty and numeric strings, and empty and
    // nested containers.
    const Json replacements = Json::parse(
        R"([null, true, -1, 0, 9223372036854775807, 1e300, -0.5, "", "x", "-12", [], {}, [null], {"a": null}])");
    std::mt19937 rng(static_cast<std::uint32_t>(qHash(seed)));
    for (int i = 0; i < kRoundsPerSeed; ++i) {
        // Each round starts from the original, so swaps never pile up across rounds.
        Json doc = original;
        // One to three swaps per round.
        const int swaps = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < swaps; ++k) {
            const auto& at = pointers[rng() % pointers.size()];
            // The root is skipped, and so is a pointer whose path an earlier swap removed: once an
            // object became [], its former children no longer exist.
            if (at.empty() || !doc.contains(at))
                continue;
            doc[at] = replacements[rng() % replacements.size()];
        }
        try {
            // dump produces well-formed text, so the parser sees valid JSON whose values have the
            // wrong types.
            parse(QByteArray::fromStdString(doc.dump()));
        } catch (const std::exception&) {
        }
    }
}

// Both kinds of damage.
void surviveAll(const QByteArray& seed, const std::function<void(const QByteArray&)>& parse)
{
    survive(seed, parse);
    surviveShapes(seed, parse);
}

} // namespace

class TstParserRobustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    // Texts the parser would accept, or only crash on later (copying and
    // writing nested values recurses once per level), are refused whole.
    void deepAndNulTextsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        // 100,000 nested arrays, far beyond the accepted depth.
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        // clang-format off
        QTest::newRow("100,000 levels") << deep;
        QTest::newRow("deep inside an envelope") << "{\"code\":0,\"msg\":\"\",\"data\":" + deep + "}";
        // One level past what nestingUpToTheLimitIsRead accepts, where the envelope object and 511
        // arrays make 512 levels.
        QTest::newRow("513 levels") << QByteArray(513, '[') + QByteArray(513, ']');
        // The explicit length keeps the bytes after the embedded NUL, which a plain C string would
        // cut off.
        QTest::newRow("NUL after a whole object") << QByteArray("{\"ok\":true,\"tun\":{\"enable\":true}}\0garbage", 42);
        // clang-format on
    }

    void deepAndNulTextsAreRefused()
    {
        QFETCH(QByteArray, text);
        const QString asText = QString::fromUtf8(text);
        // Each reader refuses in its own way: an empty optional, a DecodeError, a response not
        // marked ok, the text returned unchanged, or a non-empty problem list.
        QVERIFY(!http::decodeJson(text).has_value());
        QVERIFY_THROWS_EXCEPTION(DecodeError, jsonf::parseObject(text));
        QVERIFY(!HelperRpcResponse::fromJsonLine(asText).ok);
        ConfigTransformerService transformer;
        // The transformer hands the text back unchanged rather than failing, and token injection
        // does the same.
        QCOMPARE(transformer.transformConfig(asText), asText);
        QCOMPARE(injectNodeAuthToken(asText, QStringLiteral("secret")), asText);
        QStringList problems;
        AppConfig::fromSettingsText(text, &problems);
        QVERIFY(!problems.isEmpty());
    }

    void nestingUpToTheLimitIsRead()
    {
        // The envelope object plus 511 nested arrays is 512 levels, which must still decode.
        const QByteArray text = "{\"code\":0,\"data\":" + QByteArray(511, '[') + QByteArray(511, ']') + "}";
        const std::optional<Json> decoded = http::decodeJson(text);
        QVERIFY(decoded.has_value());
        QVERIFY((*decoded)["data"].is_array());
    }

    void serviceAnswers()
    {
        // The seed already has a second node with a string id, a string level and a null area, so
        // the swaps start from mixed input.
        surviveAll(
            R"({"code":0,"msg":"ok","data":{"list":[{"id":1,"name":"Los Angeles","area":"US","level":0,"delay":12,)"
            R"("protocolType":"vless","type":2},{"id":"2","area":null,"level":"3"}]}})",
            [](const QByteArray& text) {
                const Json j = jsonOf(text);
                BaseResp<Json> resp = BaseResp<Json>::fromJson(j);
                // The node list is decoded only when the envelope has data.
                if (resp.data)
                    VpnNodeList::fromJson(*resp.data);
            });
        surviveAll(
            R"({"useLegacyCore":true,"reason":"rollback","notice":"Back soon","nextPollSeconds":300,"protocols":["vless"]})",
            [](const QByteArray& text) { KillSwitchDecision::fromJson(jsonOf(text)); });
        surviveAll(R"({"username":"u-1","password":"p","expireAt":1760000000000,"nodeId":3})",
                   [](const QByteArray& text) { NodeAuthCredential::fromJson(jsonOf(text)); });
    }

    void nodeConfigurations()
    {
        ConfigTransformerService transformer;
        const QByteArray clash =
            R"({"mixed-port":7890,"external-controller":"127.0.0.1:9090","secret":"",)"
            R"("tun":{"enable":true,"stack":"system","route-exclude-address":["10.0.0.0/8"]},)"
            R"("proxies":[{"name":"n","type":"socks5","server":"127.0.0.1","port":1,"username":"u","password":"CORV_NODE_AUTH_TOKEN"}],)"
            R"("rules":["DOMAIN-SUFFIX,example.com,DIRECT","MATCH,n"]})";
        // Transformation and token injection run on the same damaged text.
        surviveAll(clash, [&](const QByteArray& text) {
            transformer.transformConfig(QString::fromUtf8(text));
            injectNodeAuthToken(QString::fromUtf8(text), QStringLiteral("secret"));
        });
        const QByteArray singBox =
            R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":7890}],)"
            R"("outbounds":[{"type":"socks","tag":"n","server":"127.0.0.1","server_port":1,"password":"CORV_NODE_AUTH_TOKEN"}],)"
            R"("route":{"rules":[],"final":"n"},"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})";
        // The second config layout, with inbounds and outbounds, goes through the transformer
        // only.
        surviveAll(singBox, [&](const QByteArray& text) { transformer.transformConfig(QString::fromUtf8(text)); });
    }

    void localPeersAndFiles()
    {
        surviveAll(R"({"id":"a1","ok":true,"result":{"running":true,"pid":42},"error":null})",
                   [](const QByteArray& text) { HelperRpcResponse::fromJsonLine(QString::fromUtf8(text)); });
        // These texts are not JSON, so only byte damage applies; surviveShapes would throw parsing
        // the seed.
        survive(
            "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\nThunderbolt Bridge\n",
            [](const QByteArray& text) { networksetup::parseServiceList(QString::fromUtf8(text)); });
        survive("Enabled: Yes\nServer: 10.0.0.2\nPort: 3128\nAuthenticated Proxy Enabled: 0\n",
                [](const QByteArray& text) { networksetup::parseOutput(QString::fromUtf8(text)); });
        // Saved app data is read through jsonf::parseObject, the same reader whose depth and NUL
        // refusals are checked above.
        surviveAll(
            R"({"token":null,"proxyPort":"20080","selectNode":{"id":1,"name":"x"},"bypassSiteList":["a.com"],"routeSubList":[]})",
            [](const QByteArray& text) { AppData::fromJson(jsonf::parseObject(text)); });
        surviveAll("{\"serviceBaseUrl\":\"http://127.0.0.1:1\",\"usageReportIntervalSeconds\":5}",
                   [](const QByteArray& text) {
                       // A fresh problem list per round; only surviving the call is checked, not
                       // its problems.
                       QStringList problems;
                       AppConfig::fromSettingsText(text, &problems);
                   });
        // The time passed equals the entry's timestamp.
        surviveAll(
            R"([{"nodeId":1,"upload":10,"download":20,"uptime":3,"timestamp":1760000000000,"nonce":"n","seq":1}])",
            [](const QByteArray& text) { UsageReportQueue::pruneTrafficQueue(jsonOf(text), 1760000000000); });
    }
};

CORVANE_TEST_MAIN(TstParserRobustness)
#include "tst_parser_robustness.moc"
