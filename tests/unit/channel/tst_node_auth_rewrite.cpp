#include "channel/node_auth.h"

#include "test_main.h"

class TstNodeAuthRewrite : public QObject
{
    Q_OBJECT
private slots:
    void inject_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString spaced = R"({ "proxies": [ {"name": "a", "password": "CORV_NODE_AUTH_TOKEN", "port": 1} ] })";
        QTest::newRow("whole value replaced, compact, order kept")
            << spaced << "s3cret"
            << R"({"proxies":[{"name":"a","password":"s3cret","port":1}]})";
        QTest::newRow("empty password: unchanged") << spaced << "" << spaced;
        const QString partial = R"({ "proxies": [ {"password": "xCORV_NODE_AUTH_TOKEN"} ] })";
        QTest::newRow("inside a longer value: unchanged") << partial << "s3cret" << partial;
        const QString outside = R"({ "secret": "CORV_NODE_AUTH_TOKEN", "proxies": [] })";
        // clang-format off
        QTest::newRow("outside proxies: unchanged") << outside << "s3cret" << outside;
        QTest::newRow("not JSON: unchanged") << "CORV_NODE_AUTH_TOKEN {" << "s3cret" << "CORV_NODE_AUTH_TOKEN {";
        QTest::newRow("sing-box outbounds")
            << R"({"outbounds":[{"type":"socks","password":"CORV_NODE_AUTH_TOKEN"},7]})" << "s3cret"
            << R"({"outbounds":[{"type":"socks","password":"s3cret"},7]})";
        // clang-format on
    }

    void inject()
    {
        QFETCH(QString, config);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        QCOMPARE(injectNodeAuthToken(config, password), expected);
    }

    void redact_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("secret in any member")
            << R"({"proxies":[{"password":"s3cret","username":"s3cret","note":"s3cret!"}]})" << "s3cret"
            << R"({"proxies":[{"password":"CORV_NODE_AUTH_REDACTED","username":"CORV_NODE_AUTH_REDACTED","note":"s3cret!"}]})";
        QTest::newRow("placeholder without secret")
            << R"({"proxies":[{"password":"CORV_NODE_AUTH_TOKEN"}]})" << ""
            << R"({"proxies":[{"password":"CORV_NODE_AUTH_REDACTED"}]})";
        // clang-format on
        const QString untouched = "{ \"proxies\" : [ {\"server\": \"plain\"} ] }";
        QTest::newRow("nothing to do: byte-identical") << untouched << "" << untouched;
        QTest::newRow("secret absent from text: byte-identical") << untouched << "other" << untouched;
    }

    void redact()
    {
        QFETCH(QString, config);
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QCOMPARE(redactNodeAuthForDisk(config, secret.isEmpty() ? std::nullopt : std::optional<QString>(secret)),
                 expected);
    }
};

CORVANE_TEST_MAIN(TstNodeAuthRewrite)
#include "tst_node_auth_rewrite.moc"
