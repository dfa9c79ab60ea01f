// Patching cost of ConfigTransformerService::transformConfig on large inputs:
// a ~2 MB Clash configuration (1,000 proxies, 10,000 rules, TUN on) and a
// sing-box one (1,000 outbounds, 2,000 route rules).
//   build/bin/bench_config_transformer --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
//   build/bin/bench_config_transformer --write-clash-config=/tmp/clash.json   (writes the input and exits)
// bench/config_transformer/run.sh times the same patch in Python as well.
#include "common/app_logger.h"
#include "common/json_fields.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Formats up to three ints into a 256-byte buffer. snprintf ignores arguments the pattern does not
// use and cuts output past 255 characters. The longest pattern here, the rule domain, stays well
// under that.
std::string fmt(const char* pattern, int a, int b = 0, int c = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, a, b, c);
    return buf;
}

// Deterministic; --write-clash-config hands the same text to compare.py.
std::string clashConfigText()
{
    Json j = Json::object();
    j["port"] = 7890;
    j["socks-port"] = 7891;
    j["mixed-port"] = 7893;
    j["allow-lan"] = false;
    j["mode"] = "rule";
    j["log-level"] = "info";
    j["external-controller"] = "127.0.0.1:9090";
    j["secret"] = "bench-secret";
    j["tun"] = Json{{"enable", true},
                    {"stack", "system"},
                    {"auto-route", true},
                    {"auto-detect-interface", true},
                    {"dns-hijack", Json::array({"any:53"})}};
    Json proxies = Json::array();
    Json names = Json::array();
    for (int i = 0; i < 1000; ++i) {
        Json p = Json::object();
        const std::string name = fmt("node-%04d", i);
        p["name"] = name;
        p["type"] = "socks5";
        p["server"] = fmt("10.%d.%d.%d", 1 + i / 250, (i * 7) % 250, 1 + i % 250);
        p["port"] = 1080 + i % 100;
        p["username"] = fmt("user-%04d", i);
        // The hex part comes from i times a fixed unsigned constant, which wraps in unsigned
        // arithmetic before fmt receives it as an int.
        p["password"] = fmt("pw-%04d-%08x", i, i * 2654435761u);
        p["udp"] = true;
        p["skip-cert-verify"] = false;
        p["dialer-proxy"] = "";
        p["ip-version"] = "ipv4-prefer";
        proxies.push_back(std::move(p));
        names.push_back(name);
    }
    j["proxies"] = std::move(proxies);
    // A single select group lists all 1000 names; names is moved here, so it must not be used
    // afterwards.
    j["proxy-groups"] = Json::array({Json{{"name", "PROXY"}, {"type", "select"}, {"proxies", std::move(names)}}});
    Json rules = Json::array();
    // 9,999 rules plus the MATCH line below make 10,000. i % 3 cycles the rule kind and every
    // fourth rule goes DIRECT. For example, i = 5 gives
    // "DOMAIN-KEYWORD,svc-00005.region-05...tenant-0005...,PROXY", and i = 0 gives a DOMAIN-SUFFIX
    // rule to DIRECT. The long domain makes up most of each rule's length.
    for (int i = 0; i < 9999; ++i) {
        const char* kinds[] = {"DOMAIN-SUFFIX", "DOMAIN", "DOMAIN-KEYWORD"};
        rules.push_back(std::string(kinds[i % 3]) +
                        fmt(",svc-%05d.region-%02d.edge-cache.static-assets.tenant-%04d.content-delivery"
                            ".eu-central-1.origin-shield.backbone.example-cloud-provider.net,",
                            i, i % 40, i % 997) +
                        (i % 4 == 0 ? "DIRECT" : "PROXY"));
    }
    // Appended after the loop, so MATCH is always the last entry of the list.
    rules.push_back("MATCH,PROXY");
    j["rules"] = std::move(rules);
    // Indented with 2 spaces, so the whitespace counts towards the measured input size.
    return j.dump(2);
}

std::string singBoxConfigText()
{
    Json j = Json::object();
    j["log"] = Json{{"level", "info"}, {"timestamp", true}};
    j["dns"] = Json{{"servers", Json::array({Json{{"tag", "remote"}, {"address", "tls://1.1.1.1"}},
                                             Json{{"tag", "local"}, {"address", "223.5.5.5"}, {"detour", "direct"}}})}};
    j["inbounds"] =
        Json::array({Json{{"type", "tun"},
                          {"tag", "tun-in"},
                          {"inet4_address", "172.19.0.1/30"},
                          {"auto_route", true},
                          {"strict_route", true},
                          {"stack", "system"}},
                     Json{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 7893}}});
    Json outbounds = Json::array();
    Json tags = Json::array();
    // 1000 vless outbounds, then a selector over all their tags and a direct outbound, 1002 in
    // total. The uuid's last group is i padded to 12 digits; for example, i = 7 ends in
    // 000000000007.
    for (int i = 0; i < 1000; ++i) {
        const std::string tag = fmt("node-%04d", i);
        outbounds.push_back(Json{{"type", "vless"},
                                 {"tag", tag},
                                 {"server", fmt("10.%d.%d.%d", 1 + i / 250, (i * 7) % 250, 1 + i % 250)},
                                 {"server_port", 443},
                                 {"uuid", fmt("%08x-0000-4000-8000-%012d", i * 2654435761u, i)},
                                 {"flow", "xtls-rprx-vision"},
                                 {"tls", Json{{"enabled", true}, {"server_name", fmt("n%04d.example.net", i)}}}});
        tags.push_back(tag);
    }
    outbounds.push_back(Json{{"type", "selector"}, {"tag", "select"}, {"outbounds", std::move(tags)}});
    outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});
    j["outbounds"] = std::move(outbounds);
    Json rules = Json::array();
    // 2000 route rules with two suffixes each; i % 4 == 0 sends a quarter of them to direct and
    // the rest to the select outbound.
    for (int i = 0; i < 2000; ++i) {
        rules.push_back(
            Json{{"domain_suffix", Json::array({fmt("svc-%05d.example.net", i), fmt("alt-%05d.example.org", i)})},
                 {"outbound", i % 4 == 0 ? "direct" : "select"}});
    }
    j["route"] = Json{{"rules", std::move(rules)}, {"final", "select"}, {"auto_detect_interface", true}};
    j["experimental"] = Json{{"cache_file", Json{{"enabled", true}, {"path", "cache.db"}}}};
    return j.dump(2);
}

// A few user bypass entries, so the patch inserts rules as it does for a
// user with split tunnelling on.
void setBypassList()
{
    // Writes into the AppData that GlobalData::appData() returns by reference. Nothing here
    // restores it, so the lists stay set after the benchmark ends.
    AppData& app = GlobalData::appData();
    app.bypasserType = 1;
    app.bypassSiteList = {QStringLiteral("intranet.example.com"), QStringLiteral("mail.example.com"),
                          QStringLiteral("printer.local")};
    app.bypassSubList = {QStringLiteral("apple"), QStringLiteral("microsoft")};
}

// Shared body of both benchmarks. One service instance serves every iteration, so only the
// transformConfig calls fall inside the timed loop.
void runTransform(benchmark::State& state, const QString& input)
{
    // Set outside the timed loop, so filling the lists is not measured.
    setBypassList();
    ConfigTransformerService service;
    qsizetype outSize = 0;
    for (auto _ : state) {
        const QString out = service.transformConfig(input);
        outSize = out.size();
        // DoNotOptimize keeps the compiler from dropping a call whose result would otherwise be
        // unused.
        benchmark::DoNotOptimize(outSize);
    }
    // Only lengths are compared: an output exactly as long as the input is reported as unchanged,
    // and the run is marked as failed.
    if (outSize == input.size())
        state.SkipWithError("transformConfig returned its input unchanged");
    // Counted in UTF-8 bytes; the generated text is all ASCII, so this equals the QString length.
    state.counters["input_bytes"] = double(input.toUtf8().size());
    // Iterations times input bytes, which makes bytes_per_second the rate at which input is
    // patched.
    state.SetBytesProcessed(state.iterations() * int64_t(input.toUtf8().size()));
}

void BM_TransformClash2MB(benchmark::State& state)
{
    // Function-local static: the text is generated once on first use, outside the timed loop, and
    // reused across repetitions.
    static const QString input = QString::fromStdString(clashConfigText());
    runTransform(state, input);
}
BENCHMARK(BM_TransformClash2MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransformSingBoxLarge(benchmark::State& state)
{
    static const QString input = QString::fromStdString(singBoxConfigText());
    runTransform(state, input);
}
BENCHMARK(BM_TransformSingBoxLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// argv is scanned for --write-clash-config before Qt and the benchmark library see it, so that
// flag never reaches ReportUnrecognizedArguments. Only the first matching argument is acted on.
int main(int argc, char** argv)
{
    // --write-clash-config=PATH: write the Clash input and exit.
    static constexpr const char kWriteFlag[] = "--write-clash-config=";
    for (int i = 1; i < argc; ++i) {
        // Prefix match over the flag's 21 characters (sizeof minus the trailing NUL), so the path
        // starts right after '='.
        if (std::strncmp(argv[i], kWriteFlag, sizeof kWriteFlag - 1) != 0)
            continue;
        const char* path = argv[i] + sizeof kWriteFlag - 1;
        if (*path == '\0') {
            std::fprintf(stderr, "%s needs a file path\n", kWriteFlag);
            return 2;
        }
        const std::string text = clashConfigText();
        std::FILE* f = std::fopen(path, "wb");
        // A failed open, a short write or a failed close reports errno's message and exits with 1;
        // a missing path exits with 2.
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", path, std::strerror(errno));
            return 1;
        }
        std::printf("wrote %zu bytes to %s\n", text.size(), path);
        return 0;
    }

    // HOME points into a temporary directory and XDG_CONFIG_HOME is cleared, so paths derived from
    // HOME resolve inside a directory that QTemporaryDir removes when home is destroyed. This is
    // done before QCoreApplication is created.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    QCoreApplication app(argc, argv);
    // Organization and application names take part in Qt's standard paths, so they are set before
    // any benchmark runs.
    app.setOrganizationName("com.corvane");
    app.setApplicationName("Corvane");
    benchmark::Initialize(&argc, argv);
    // Initialize strips the library's own flags from argc/argv; anything left is unrecognised and
    // ends the run with exit code 2.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the temporary HOME still exists, since home is destroyed only on leaving main.
    AppLogger::resetForTesting();
    return 0;
}
