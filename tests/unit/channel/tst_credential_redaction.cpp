// The two copies of a core configuration left on disk: the client's own and
// the helper's. Both hide every credential, wherever it is nested, in both
// configuration dialects, with the one shared list.
#include "channel/node_auth.h"
#include "config_redaction.h"

#include "bounded_json.h"
#include "test_main.h"

namespace {

QString helperCopy(const QString& config)
{
    const std::string text = config.toStdString();
    return QString::fromStdString(
        corvane::helper::redactNodeAuthForDisk(text, bounded_json::parse<nlohmann::ordered_json>(text)));
}

} // namespace

class TstCredentialRedaction : public QObject
{
    Q_OBJECT
private slots:
    void everyCredentialIsHiddenInBothCopies_data()
    {
        QTest::addColumn<QString>("config");
        // Texts that must be gone from both copies.
        QTest::addColumn<QStringList>("secrets");
        // Texts that are no credential and must stay.
        QTest::addColumn<QStringList>("kept");
        // clang-format off
        QTest::newRow("top-level authentication list")
            << R"({"mixed-port":7890,"authentication":["alice:wonder1and","bob:b0b-pass"],"proxies":[]})"
            << QStringList{"alice:wonder1and", "bob:b0b-pass"} << QStringList{"mixed-port"};
        QTest::newRow("controller secret, both dialects")
            << R"({"external-controller":"127.0.0.1:9090","secret":"ctl-s3cret",)"
               R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9091","secret":"sb-ctl-s3cret"}}})"
            << QStringList{"ctl-s3cret", "sb-ctl-s3cret"} << QStringList{"127.0.0.1:9090", "127.0.0.1:9091"};
        QTest::newRow("controller secret, other spellings")
            << R"({"externalControllerSecret":"camel-s3cret","external_controller_secret":"snake-s3cret"})"
            << QStringList{"camel-s3cret", "snake-s3cret"} << QStringList{};
        QTest::newRow("proxies of every kind")
            << R"({"proxies":[)"
               R"({"name":"ss","type":"ss","server":"a.example","password":"ss-pass","plugin-opts":{"password":"stls-pass"}},)"
               R"({"name":"vm","type":"vmess","server":"b.example","uuid":"0d5e5c8a-1111-4222-8333-944455556666"},)"
               R"({"name":"sn","type":"snell","psk":"snell-psk"},)"
               R"({"name":"hy","type":"hysteria","auth-str":"hy-auth","obfs":"xplus"},)"
               R"({"name":"hy2","type":"hysteria2","password":"hy2-pass","obfs-password":"hy2-obfs"},)"
               R"({"name":"tu","type":"tuic","token":"tuic-token"},)"
               R"({"name":"ssh","type":"ssh","private-key":"-----BEGIN KEY-----x","private-key-passphrase":"ssh-phrase"},)"
               R"({"name":"h","type":"http","headers":{"Proxy-Authorization":"Basic aDpw"}},)"
               R"({"name":"wg","type":"wireguard","private-key":"wg-priv=","pre-shared-key":"wg-psk=",)"
               R"("peers":[{"public-key":"peer-pub=","pre-shared-key":"peer-psk="}]}]})"
            << QStringList{"ss-pass", "stls-pass", "0d5e5c8a-1111-4222-8333-944455556666", "snell-psk", "hy-auth",
                           "hy2-pass", "hy2-obfs", "tuic-token", "-----BEGIN KEY-----x", "ssh-phrase", "Basic aDpw",
                           "wg-priv=", "wg-psk=", "peer-psk="}
            << QStringList{"a.example", "b.example", "xplus", "peer-pub="};
        QTest::newRow("inbound users and listener user maps")
            << R"({"listeners":[{"name":"in","type":"socks","users":[{"username":"u1","password":"in-pass"}]},)"
               R"({"name":"h2","type":"hysteria2","users":{"carol":"carol-pass"}}],)"
               R"("inbounds":[{"type":"mixed","tag":"mixed-in","users":[{"username":"u2","password":"sb-in-pass"}]},)"
               R"({"type":"vless","users":[{"name":"v","uuid":"11111111-2222-4333-8444-555555555555"}],)"
               R"("tls":{"enabled":true,"key":["-----BEGIN PRIVATE KEY-----","abc"],)"
               R"("reality":{"enabled":true,"private_key":"reality-priv","short_id":["0123"]}}}]})"
            << QStringList{"in-pass", "carol-pass", "sb-in-pass", "11111111-2222-4333-8444-555555555555",
                           "-----BEGIN PRIVATE KEY-----", "reality-priv"}
            << QStringList{"u1", "u2", "carol", "mixed-in", "0123"};
        QTest::newRow("sing-box outbounds and endpoints")
            << R"({"outbounds":[{"type":"shadowsocks","tag":"p","server":"c.example","password":"sb-ss-pass"},)"
               R"({"type":"hysteria","tag":"h","auth_str":"sb-hy-auth"},)"
               R"({"type":"wireguard","tag":"w","private_key":"sb-wg-priv","peers":[{"pre_shared_key":"sb-peer-psk"}]},)"
               R"({"type":"shadowtls","tag":"t","password":"sb-stls"}],)"
               R"("endpoints":[{"type":"wireguard","private_key":"ep-priv","peers":[{"preSharedKey":"ep-psk"}]}]})"
            << QStringList{"sb-ss-pass", "sb-hy-auth", "sb-wg-priv", "sb-peer-psk", "sb-stls", "ep-priv", "ep-psk"}
            << QStringList{"c.example"};
        QTest::newRow("a credential repeated elsewhere")
            << R"({"proxies":[{"name":"n","type":"trojan","password":"rep-pass","ws-opts":{"path":"rep-pass"}}],)"
               R"("proxy-groups":[{"name":"g","proxies":["n"]}]})"
            << QStringList{"rep-pass"} << QStringList{"proxy-groups"};
        QTest::newRow("the placeholder")
            << R"({"proxies":[{"name":"n","password":"CORV_NODE_AUTH_TOKEN","username":"CORV_NODE_AUTH_TOKEN"}]})"
            << QStringList{"CORV_NODE_AUTH_TOKEN"} << QStringList{};
        // clang-format on
    }

    void everyCredentialIsHiddenInBothCopies()
    {
        QFETCH(QString, config);
        QFETCH(QStringList, secrets);
        QFETCH(QStringList, kept);
        const QString client = redactNodeAuthForDisk(config, std::nullopt);
        const QString helper = helperCopy(config);
        for (const QString& copy : {client, helper}) {
            QVERIFY2(copy.contains(kNodeAuthRedacted), qPrintable(copy));
            for (const QString& secret : secrets)
                QVERIFY2(!copy.contains(secret), qPrintable(secret + " in " + copy));
            for (const QString& text : kept)
                QVERIFY2(copy.contains(text), qPrintable(text + " missing from " + copy));
            // Still the configuration: the same members in the same order.
            const auto original = nlohmann::ordered_json::parse(config.toStdString());
            const auto redacted = nlohmann::ordered_json::parse(copy.toStdString());
            QCOMPARE(redacted.size(), original.size());
            QCOMPARE(redacted.begin().key(), original.begin().key());
        }
        QCOMPARE(client, helper);
    }

    void theInjectedCredentialIsHiddenWhereverItIs()
    {
        // The client knows the node credential it injected; it may sit in
        // members no list names.
        const QString config = R"({"proxies":[{"name":"n","username":"node-cred","note":"node-cred!"}]})";
        const QString copy = redactNodeAuthForDisk(config, QStringLiteral("node-cred"));
        QCOMPARE(copy, R"({"proxies":[{"name":"n","username":"CORV_NODE_AUTH_REDACTED","note":"node-cred!"}]})");
    }

    void aConfigurationWithoutCredentialsIsKeptByteForByte_data()
    {
        QTest::addColumn<QString>("config");
        QTest::newRow("no credential members") << R"({ "mixed-port" : 7890, "proxies" : [ {"server": "a"} ] })";
        QTest::newRow("empty credentials") << R"({ "secret" : "", "proxies" : [ {"password": ""} ] })";
        QTest::newRow("not JSON") << R"({ "secret": "s3cret" )";
        QTest::newRow("not an object") << R"([ {"password": "p"} ])";
    }

    void aConfigurationWithoutCredentialsIsKeptByteForByte()
    {
        QFETCH(QString, config);
        QCOMPARE(redactNodeAuthForDisk(config, std::nullopt), config);
        QCOMPARE(helperCopy(config), config);
    }
};

CORVANE_TEST_MAIN(TstCredentialRedaction)
#include "tst_credential_redaction.moc"
