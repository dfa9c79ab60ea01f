// The configuration patches for both core dialects, the rule-set table and
// the copying of the bundled rule-set files.
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"

#include "test_main.h"

#include <QDir>
#include <QFile>

#include <set>

namespace {

Json parse(const QString& text)
{
    return Json::parse(text.toStdString());
}
QString dump(const Json& j)
{
    return QString::fromStdString(j.dump(2));
}
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstConfigTransformer : public QObject
{
    Q_OBJECT

    qint64 logSize() const { return QFileInfo(AppLogger::logFilePath()).size(); }
    QByteArray logSince(qint64 offset) const { return readFile(AppLogger::logFilePath()).mid(offset); }

private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    void init()
    {
        AppData& app = GlobalData::appData();
        app.proxyPort = QStringLiteral("20080");
        app.bypasserType = 0;
        app.bypassSiteList.clear();
        app.bypassSubList.clear();
        app.routeSiteList.clear();
        app.routeSubList.clear();
    }

    // Text that cannot be patched comes back as it was; only undecodable
    // text is worth a log line.
    void unpatchableInputUnchanged_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("logged");
        QTest::newRow("not JSON") << QStringLiteral("proxies: [") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("truncated object") << QStringLiteral("{\"rules\": [") << true;
        QTest::newRow("array") << QStringLiteral("[1, 2]") << false;
        QTest::newRow("text") << QStringLiteral("\"tun\"") << false;
        QTest::newRow("null") << QStringLiteral("null") << false;
        QTest::newRow("nested too deep") << (QStringLiteral("{\"a\":") + QString(100000, u'[') + QString(100000, u']') +
                                             u'}')
                                         << true;
    }
    void unpatchableInputUnchanged()
    {
        QFETCH(QString, input);
        QFETCH(bool, logged);
        ConfigTransformerService service;
        const qint64 before = logSize();
        QCOMPARE(service.transformConfig(input), input);
        const QByteArray log = logSince(before);
        QCOMPARE(log.count("ERROR [VPN] Config is not JSON, skip patching"), logged ? 1 : 0);
        if (!logged)
            QVERIFY(log.isEmpty());
    }

    // Output keeps the server's member order, appends new members, and is
    // indented by two spaces.
    void outputKeepsOrderAndIndent()
    {
        ConfigTransformerService service;
        const QString out = service.transformConfig(
            QStringLiteral(R"({"zeta": 1, "port": 7890, "alpha": {"y": 2, "x": 1}, "rules": ["MATCH,DIRECT"]})"));
        QCOMPARE(out, QStringLiteral("{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"y\": 2,\n    \"x\": 1\n  },\n"
                                     "  \"rules\": [\n    \"MATCH,DIRECT\"\n  ],\n  \"mixed-port\": 20080\n}"));
    }

    void clashTun_data()
    {
        QTest::addColumn<QString>("tun");
        QTest::addColumn<QString>("expected");
        QTest::newRow("enabled")
            << R"({"enable": true, "stack": "gvisor", "auto-route": true, "auto-detect-interface": true, "dns-hijack": ["any:53"]})"
            << R"({"enable": true, "dns-hijack": ["any:53"], "device-id": "DEVICE", "route-all": true, "route-exclude-address": ["1.2.3.4/32"]})";
        QTest::newRow("previous excludes replaced")
            << R"({"enable": true, "route-exclude-address": ["10.0.0.0/8"]})"
            << R"({"enable": true, "route-exclude-address": ["1.2.3.4/32"], "device-id": "DEVICE", "route-all": true})";
        QTest::newRow("enable false") << R"({"enable": false, "stack": "system"})"
                                      << R"({"enable": false, "stack": "system"})";
        QTest::newRow("enable as text") << R"({"enable": "true", "stack": "system"})"
                                        << R"({"enable": "true", "stack": "system"})";
        QTest::newRow("enable missing") << R"({"stack": "system"})"
                                        << R"({"stack": "system"})";
        QTest::newRow("tun not an object") << R"(true)"
                                           << R"(true)";
    }
    void clashTun()
    {
        QFETCH(QString, tun);
        QFETCH(QString, expected);
        const QString config = QStringLiteral(R"({"tun": %1, "proxies": [{"name": "a", "server": "1.2.3.4"},
            {"name": "b", "server": "node.example.com"}, {"name": "c", "server": "1.2.3.4"}], "rules": []})")
                                   .arg(tun);
        ConfigTransformerService service;
        const Json out = parse(service.transformConfig(config));
        QCOMPARE(dump(out["tun"]), dump(parse(expected.replace("DEVICE", "dev://utun1989"))));
    }

    // Only IPv4 servers of well-formed proxies are excluded, each once, and
    // the service host last.
    void tunRouteExcludes_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("expected");
        // clang-format off
        QTest::newRow("mixed shapes")
            << R"({"proxies": [{"server": "5.6.7.8"}, "9.9.9.9", {"server": 1234}, {"server": "::1"},
                   {"name": "x"}, {"server": "5.6.7.8"}, {"server": "1.1.1.1"}]})"
            << "" << QStringList{"5.6.7.8/32", "1.1.1.1/32"};
        QTest::newRow("host last, once") << R"({"proxies": [{"server": "8.8.8.8"}, {"server": "4.4.4.4"}]})" << "8.8.8.8"
                                         << QStringList{"8.8.8.8/32", "4.4.4.4/32"};
        QTest::newRow("host name") << R"({"proxies": []})" << "api.example.com" << QStringList{};
        QTest::newRow("proxies not a list") << R"({"proxies": {"server": "1.2.3.4"}})" << "10.1.1.1"
                                            << QStringList{"10.1.1.1/32"};
        // clang-format on
    }
    void tunRouteExcludes()
    {
        QFETCH(QString, config);
        QFETCH(QString, host);
        QFETCH(QStringList, expected);
        const std::optional<QString> h = host.isEmpty() ? std::nullopt : std::optional<QString>(host);
        QCOMPARE(ConfigTransformerService::collectTunRouteExcludes(parse(config), h), expected);
    }

    void isIpv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // clang-format off
        QTest::newRow("plain") << "10.0.0.1" << true;
        QTest::newRow("leading zero") << "010.0.0.1" << true;
        QTest::newRow("edges") << "0.0.0.255" << true;
        QTest::newRow("three parts") << "1.2.3" << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        QTest::newRow("over 255") << "256.0.0.1" << false;
        QTest::newRow("empty part") << "1..2.3" << false;
        QTest::newRow("letters") << "a.b.c.d" << false;
        QTest::newRow("four digits") << "0001.2.3.4" << false;
        QTest::newRow("sign") << "+1.2.3.4" << false;
        QTest::newRow("blank") << "1.2.3. 4" << false;
        QTest::newRow("empty") << "" << false;
        // clang-format on
    }
    void isIpv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(ConfigTransformerService::isIpv4(text), expected);
    }

    void clashPort_data()
    {
        QTest::addColumn<QString>("proxyPort");
        QTest::addColumn<qint64>("mixedPort");
        QTest::addColumn<QString>("storedAfter");
        // clang-format off
        QTest::newRow("number") << "20080" << qint64(20080) << "20080";
        QTest::newRow("letters") << "abc" << qint64(7892) << "7892";
        QTest::newRow("empty") << "" << qint64(7892) << "7892";
        QTest::newRow("hexadecimal") << "0x50" << qint64(7892) << "7892";
        QTest::newRow("blanks around") << " 8080 " << qint64(8080) << "8080";
        QTest::newRow("zero") << "0" << qint64(0) << "0";
        QTest::newRow("negative") << "-5" << qint64(-5) << "-5";
        // clang-format on
    }
    void clashPort()
    {
        QFETCH(QString, proxyPort);
        QFETCH(qint64, mixedPort);
        QFETCH(QString, storedAfter);
        GlobalData::appData().proxyPort = proxyPort;
        ConfigTransformerService service;
        const Json out = parse(service.transformConfig(
            QStringLiteral(R"({"port": 7890, "socks-port": 7891, "mixed-port": "x", "rules": []})")));
        QCOMPARE(out["mixed-port"].get<qint64>(), mixedPort);
        QVERIFY(!out.contains("port"));
        QVERIFY(!out.contains("socks-port"));
        QCOMPARE(service.proxyPort(), storedAfter);
        QCOMPARE(GlobalData::appData().proxyPort, storedAfter);
        if (storedAfter != proxyPort)
            QVERIFY(GlobalData::instance().hasPendingSave());
    }

    void clashRules_data()
    {
        QTest::addColumn<int>("bypasserType");
        QTest::addColumn<QString>("rules"); // the member as JSON text, empty when absent
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("bypass") << 1 << R"(["MATCH,PROXY"])"
                                << QStringList{"DOMAIN,b.com,DIRECT", "DOMAIN,a.com,DIRECT", "MATCH,PROXY"};
        QTest::newRow("route") << 2 << R"(["DOMAIN-SUFFIX,x.org,DIRECT", "MATCH,DIRECT"])"
                               << QStringList{"DOMAIN,d.com,PROXY", "DOMAIN,c.com,PROXY", "DOMAIN-SUFFIX,x.org,DIRECT",
                                              "MATCH,DIRECT"};
        QTest::newRow("off") << 0 << R"(["MATCH,PROXY"])" << QStringList{"MATCH,PROXY"};
        QTest::newRow("unknown mode acts as off") << 3 << R"(["MATCH,PROXY"])" << QStringList{"MATCH,PROXY"};
        QTest::newRow("missing rules") << 0 << "" << QStringList{};
        QTest::newRow("rules not a list, bypass")
            << 1 << R"("MATCH,PROXY")" << QStringList{"DOMAIN,b.com,DIRECT", "DOMAIN,a.com,DIRECT"};
    }
    void clashRules()
    {
        QFETCH(int, bypasserType);
        QFETCH(QString, rules);
        QFETCH(QStringList, expected);
        AppData& app = GlobalData::appData();
        app.bypasserType = bypasserType;
        app.bypassSiteList = {"a.com", "b.com"};
        app.bypassSubList = {"netflix"}; // rule-set tags do nothing in this dialect
        app.routeSiteList = {"c.com", "d.com"};
        app.routeSubList = {"youtube"};
        ConfigTransformerService service;
        const QString config = rules.isEmpty() ? QStringLiteral(R"({"proxies": []})")
                                               : QStringLiteral(R"({"proxies": [], "rules": %1})").arg(rules);
        const Json out = parse(service.transformConfig(config));
        QStringList got;
        for (const Json& r : out["rules"])
            got.append(QString::fromStdString(r.get<std::string>()));
        QCOMPARE(got, expected);
        QVERIFY(!out.contains("rule_set"));
    }

    // Whole-route results: rules appended at the end, the rule-set
    // definitions with absolute paths, "final" only in route mode.
    void singBox_data()
    {
        QTest::addColumn<int>("bypasserType");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("expected"); // %1 is the rule-set directory
        const QString serverRoute = R"({"rules": [{"domain_suffix": ["lan"], "outbound": "direct"}],
            "rule_set": [{"tag": "server-set", "type": "remote"}], "final": "select"})";
        QTest::newRow("off") << 0 << QStringList{"a.com"} << QStringList{"netflix"} << serverRoute << serverRoute;
        QTest::newRow("route mode, empty lists") << 2 << QStringList{} << QStringList{} << serverRoute
                                                 << R"({"rules": [{"domain_suffix": ["lan"], "outbound": "direct"}],
                   "rule_set": [{"tag": "server-set", "type": "remote"}], "final": "direct"})";
        QTest::newRow("bypass, netflix and an unknown tag")
            << 1 << QStringList{} << QStringList{"netflix", "no-such-set"} << serverRoute
            << R"({"rules": [{"domain_suffix": ["lan"], "outbound": "direct"}, {"rule_set": ["netflix"], "outbound": "direct"}],
                   "rule_set": [{"tag": "netflix", "type": "local", "format": "source", "path": "%1/netflix.srs"}],
                   "final": "select"})";
        QTest::newRow("bypass, only unknown tags")
            << 1 << QStringList{"a.com"} << QStringList{"gone"} << serverRoute
            << R"({"rules": [{"domain_suffix": ["lan"], "outbound": "direct"}, {"domain": ["a.com"], "outbound": "direct"}],
                   "rule_set": [], "final": "select"})";
        QTest::newRow("route mode, sites and tags in list order")
            << 2 << QStringList{"a.com", "b.com"} << QStringList{"TikTok", "primeVideo", "tiktok"} << R"({"rules": []})"
            << R"({"rules": [{"domain": ["a.com", "b.com"], "outbound": "select"}, {"rule_set": ["TikTok", "primeVideo"], "outbound": "select"}],
                   "rule_set": [{"tag": "TikTok", "type": "local", "format": "source", "path": "%1/tiktok.srs"},
                                {"tag": "primeVideo", "type": "local", "format": "source", "path": "%1/primevideo.srs"}],
                   "final": "direct"})";
        QTest::newRow("rules not a list") << 2 << QStringList{"a.com"} << QStringList{} << R"({"rules": {}})"
                                          << R"({"rules": {}})";
        QTest::newRow("route not an object") << 1 << QStringList{"a.com"} << QStringList{} << R"("r")"
                                             << R"("r")";
    }
    void singBox()
    {
        QFETCH(int, bypasserType);
        QFETCH(QStringList, sites);
        QFETCH(QStringList, tags);
        QFETCH(QString, route);
        QFETCH(QString, expected);
        AppData& app = GlobalData::appData();
        app.bypasserType = bypasserType;
        (bypasserType == 1 ? app.bypassSiteList : app.routeSiteList) = sites;
        (bypasserType == 1 ? app.bypassSubList : app.routeSubList) = tags;
        app.proxyPort = QStringLiteral("abc");
        ConfigTransformerService service;
        const QString dir = service.srsDirectory();
        QVERIFY(QDir::isAbsolutePath(dir));
        const Json out = parse(service.transformConfig(
            QStringLiteral(
                R"({"log": {"level": "info"}, "route": %1, "experimental": {"cache_file": {"enabled": true, "path": "c.db"}, "clash_api": {}}})")
                .arg(route)));
        QCOMPARE(dump(out["route"]), dump(parse(expected.arg(dir))));
        QCOMPARE(dump(out["experimental"]), dump(parse(R"({"cache_file": {"enabled": false}, "clash_api": {}})")));
        QCOMPARE(dump(out["log"]), dump(parse(R"({"level": "info"})")));
        // The Clash-style port rules do not apply to this dialect.
        QVERIFY(!out.contains("mixed-port"));
        QCOMPARE(service.proxyPort(), QStringLiteral("abc"));
    }

    // "route": null is no sing-box configuration; "experimental" of another
    // type stays as it is.
    void dialectChoice()
    {
        ConfigTransformerService service;
        Json out = parse(service.transformConfig(QStringLiteral(R"({"route": null})")));
        QCOMPARE(out["mixed-port"].get<int>(), 20080);
        out = parse(service.transformConfig(QStringLiteral(R"({"route": {}, "experimental": "x"})")));
        QCOMPARE(dump(out), dump(parse(R"({"route": {}, "experimental": "x"})")));
    }

    void rawRuleSetIsFreshAndComplete()
    {
        Json first = ConfigTransformerService::rawRuleSet();
        QCOMPARE(int(first.size()), ConfigTransformerService::kRuleSetCount);
        first[0]["data"]["tag"] = "changed";
        first.erase(1);
        const Json table = ConfigTransformerService::rawRuleSet();
        QCOMPARE(int(table.size()), ConfigTransformerService::kRuleSetCount);
        QCOMPARE(table[0]["data"]["tag"].get<std::string>(), std::string("microsoft"));
        QCOMPARE(table[11]["data"]["tag"].get<std::string>(), std::string("TikTok"));
        QCOMPARE(table[14]["data"]["path"].get<std::string>(), std::string("telegramip.srs"));
        std::set<std::string> tags;
        for (const Json& entry : table) {
            QCOMPARE(dump(entry.at("data")), dump(Json{{"tag", entry["data"]["tag"]},
                                                       {"type", "local"},
                                                       {"format", "source"},
                                                       {"path", entry["data"]["path"]}}));
            QVERIFY(tags.insert(entry["data"]["tag"].get<std::string>()).second);
            const QString icon = QString::fromStdString(entry.at("icon").get<std::string>());
            // Each icon is drawn as our own SVG artwork.
            const QString artwork = ConfigTransformerService::tagIconArtwork(icon);
            QVERIFY2(artwork.endsWith(QLatin1String(".svg")) && QFile::exists(artwork), qPrintable(icon));
        }
    }

    // Every bundled file lands in the runtime directory (created when
    // missing), replacing older contents, byte for byte.
    void initSrsCopiesBundledFiles()
    {
        QTemporaryDir temp;
        const QString dir = temp.path() + "/nested/runtime";
        ClashCoreConst::resetForTesting();
        ClashCoreConst::setAppSupportPath(dir);
        QVERIFY(QDir().mkpath(dir));
        QFile stale(dir + "/netflix.srs");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(100000, 'x'));
        stale.close();

        ConfigTransformerService service;
        service.initSrs();
        QCOMPARE(service.srsDirectory(), dir);
        for (const Json& entry : ConfigTransformerService::rawRuleSet()) {
            const QString name = QString::fromStdString(entry["data"]["path"].get<std::string>());
            const QByteArray bytes = readFile(dir + "/" + name);
            QVERIFY2(!bytes.isEmpty(), qPrintable(name));
            QCOMPARE(bytes, readFile(QStringLiteral(CORVANE_SOURCE_DIR "/assets/core/srs/") + name));
        }

        QVERIFY(QDir(temp.path() + "/nested").removeRecursively());
        service.initSrs();
        QVERIFY(QFile::exists(dir + "/proxy.srs"));
        ClashCoreConst::resetForTesting();
    }

    void initSrsReportsUnwritableDirectory()
    {
        QTemporaryDir temp;
        QFile blocker(temp.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ClashCoreConst::resetForTesting();
        ClashCoreConst::setAppSupportPath(temp.path() + "/file/runtime");
        ConfigTransformerService service;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, service.initSrs());
        ClashCoreConst::resetForTesting();
    }
};

CORVANE_TEST_MAIN(TstConfigTransformer)
#include "tst_config_transformer.moc"
