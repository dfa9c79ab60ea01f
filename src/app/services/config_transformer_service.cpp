/*
 * Rewrites a node's proxy-core configuration for this machine. transformConfig parses it and takes
 * the sing-box path when a non-null "route" member exists, and the Clash path otherwise; both add
 * split-tunnelling rules from GlobalData and dump the result with two-space indent. The Clash path
 * also sets the mixed port from the stored port text and reshapes an enabled TUN section. The
 * sing-box path defines rule sets from kRuleSets with absolute paths under srsDirectory, where
 * initSrs copies the bundled files.
 */
#include "services/config_transformer_service.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "model/global_data.h"

#include "bounded_json.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace {

// One built-in rule set: the display name, the tag that stored lists use, the icon image name and
// the bundled file name.
struct RuleSetRow
{
    const char* name;
    const char* tag;
    const char* icon;
    const char* path;
};

// Tags and file names are case-sensitive; stored split-tunnelling lists hold
// these tags, so they never change once shipped.
constexpr RuleSetRow kRuleSets[ConfigTransformerService::kRuleSetCount] = {
    {"Microsoft", "microsoft", "microsoft.png", "microsoft-cn.srs"},
    {"Apple", "apple", "Apple.png", "apple-cn.srs"},
    {"Google", "google", "google.png", "google.srs"},
    {"Games", "games", "Games.png", "games-cn.srs"},
    {"GFW", "gfw", "gf.png", "proxy.srs"},
    {"Netflix", "netflix", "netflix.png", "netflix.srs"},
    {"Disney", "disney", "Disney.png", "disney.srs"},
    {"Max", "max", "maxcdn.png", "max.srs"},
    {"PrimeVideo", "primeVideo", "prime_video.png", "primevideo.srs"},
    {"Apple Tv", "appletv", "appletv.png", "appletv.srs"},
    {"Youtube", "youtube", "youtube.png", "youtube.srs"},
    {"TikTok", "TikTok", "tiktok.png", "tiktok.srs"},
    {"BiliBili", "bilibili", "bilibili.png", "bilibili.srs"},
    {"AI", "ai", "AI.png", "ai.srs"},
    {"Telegram", "telegramip", "tg.png", "telegramip.srs"},
};

// A decimal integer: optional sign, digits, nothing else but surrounding blanks.
std::optional<qint64> parseDecimal(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.isDigit() && c.unicode() < 128)
            continue;
        // A sign counts only as the first character and only with something after it, so "-" or
        // "+" alone fails, while "+8080" gives 8080.
        if (i == 0 && (c == u'+' || c == u'-') && t.size() > 1)
            continue;
        return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still overflow qint64, as twenty nines do; toLongLong then reports failure
    // and nullopt is returned.
    const qint64 v = t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

Json stringArray(const QStringList& list)
{
    Json arr = Json::array();
    for (const QString& s : list)
        arr.push_back(s.toStdString());
    return arr;
}

// The host of the configured service base URL, or nullopt when the URL is invalid or has no host;
// it becomes a TUN route exclusion only when it is IPv4.
std::optional<QString> serviceHost()
{
    const QUrl url(AppConfig::get().serviceBaseUrl, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url.host();
}

} // namespace

ConfigTransformerService::ConfigTransformerService(QObject* parent)
    : QObject(parent)
{
}

QString ConfigTransformerService::proxyPort()
{
    return GlobalData::appData().proxyPort;
}

void ConfigTransformerService::setProxyPort(const QString& port)
{
    GlobalData::appData().proxyPort = port;
    GlobalData::save();
}

int ConfigTransformerService::proxyPortNumber(const QString& port)
{
    // Values outside int, such as "99999999999", fall back just like non-numbers; zero and
    // negative values are returned as they are.
    const std::optional<qint64> value = parseDecimal(port);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return kFallbackProxyPort;
    return static_cast<int>(*value);
}

Json ConfigTransformerService::rawRuleSet()
{
    Json list = Json::array();
    for (const RuleSetRow& row : kRuleSets) {
        Json data = Json::object();
        data["tag"] = row.tag;
        data["type"] = "local";
        // The bundled files are JSON in the rule-set source format; a core
        // told "binary" would refuse them and every routed connection with them.
        data["format"] = "source";
        data["path"] = row.path;
        Json entry = Json::object();
        entry["icon"] = row.icon;
        entry["name"] = row.name;
        entry["data"] = std::move(data);
        list.push_back(std::move(entry));
    }
    return list;
}

QString ConfigTransformerService::transformConfig(const QString& config)
{
    try {
        // A parse error throws into the handlers below, which log it and fall through to return
        // the input unchanged.
        Json root = bounded_json::parseOrThrow<Json>(config.toStdString());
        if (!root.is_object())
            return config;
        const auto route = root.find("route");
        if (route != root.end() && !route->is_null())
            return _transformSingBoxConfig(root);
        return _transformClashConfig(root);
    } catch (const std::exception& e) {
        AppLogger::vpnError(QStringLiteral("Config is not JSON, skip patching"), AppLogger::describe(e));
    } catch (...) {
        AppLogger::vpnError(QStringLiteral("Config is not JSON, skip patching"), QStringLiteral("unknown error"));
    }
    return config;
}

QString ConfigTransformerService::_transformClashConfig(Json& config)
{
    const auto tun = config.find("tun");
    // TUN is reshaped only when tun.enable is the boolean true; a string "true" or a missing flag
    // leaves the section as it is.
    if (tun != config.end() && tun->is_object()) {
        const auto enable = tun->find("enable");
        if (enable != tun->end() && enable->is_boolean() && enable->get<bool>())
            applyMacosTun(*tun, config, serviceHost());
    }

    // The mixed port comes from the stored text, not from the server; text that is not a number
    // gives kFallbackProxyPort.
    const qint64 port = parseDecimal(proxyPort()).value_or(kFallbackProxyPort);
    config["mixed-port"] = port;
    config.erase("port");
    config.erase("socks-port");
    // Rewrites the stored text to its canonical form when the two differ: " 7890" or "+7890"
    // becomes "7890", and unparsable text becomes "7892". Non-positive values are never stored
    // back.
    if (port > 0 && QString::number(port) != proxyPort()) {
        setProxyPort(QString::number(port));
        AppLogger::vpn(QStringLiteral("Updated proxyPort to %1 from config").arg(port), AppLogLevel::debug);
    }

    const AppData& app = GlobalData::appData();
    const QStringList* sites = nullptr;
    const char* target = nullptr;
    // bypasserType 1 sends the listed sites direct and 2 sends them through the proxy; any other
    // value adds no site rules.
    if (app.bypasserType == 1) {
        sites = &app.bypassSiteList;
        target = "DIRECT";
    } else if (app.bypasserType == 2) {
        sites = &app.routeSiteList;
        target = "PROXY";
    }

    // Each site goes to the head of the list in turn, so they end up first and
    // in reverse order of the setting.
    Json rules = Json::array();
    if (sites) {
        // For the setting [a, b] the rules begin "DOMAIN,b,DIRECT", "DOMAIN,a,DIRECT".
        for (auto it = sites->crbegin(); it != sites->crend(); ++it)
            rules.push_back(QStringLiteral("DOMAIN,%1,%2").arg(*it, QLatin1String(target)).toStdString());
    }
    const auto serverRules = config.find("rules");
    if (serverRules != config.end() && serverRules->is_array()) {
        for (Json& r : *serverRules)
            rules.push_back(std::move(r));
    }
    config["rules"] = std::move(rules);
    return QString::fromStdString(config.dump(2));
}

QString ConfigTransformerService::_transformSingBoxConfig(Json& config)
{
    const auto experimental = config.find("experimental");
    // The cache file is switched off by replacing the whole cache_file object; a configuration
    // without an experimental object gets none.
    if (experimental != config.end() && experimental->is_object())
        (*experimental)["cache_file"] = Json{{"enabled", false}};

    Json& route = config["route"];
    const auto rules = route.is_object() ? route.find("rules") : route.end();
    if (route.is_object() && rules != route.end() && rules->is_array()) {
        const AppData& app = GlobalData::appData();
        const bool bypass = app.bypasserType == 1;
        if (bypass || app.bypasserType == 2) {
            const QStringList& sites = bypass ? app.bypassSiteList : app.routeSiteList;
            const QStringList& tags = bypass ? app.bypassSubList : app.routeSubList;
            const char* outbound = bypass ? "direct" : "select";
            if (!sites.isEmpty())
                rules->push_back(Json{{"domain", stringArray(sites)}, {"outbound", outbound}});
            if (!tags.isEmpty()) {
                Json definitions = _ruleSetDefinitions(tags);
                // A rule naming a set that is not defined makes the core refuse
                // the whole configuration, so tags the table no longer knows
                // (left over in a stored list) are left out of the rule.
                QStringList known;
                // definitions holds only the tags found in kRuleSets, in stored order, so a stored
                // list ["ai", "old"] gives known ["ai"].
                for (const Json& d : definitions)
                    known.append(QString::fromStdString(d["tag"].get<std::string>()));
                if (!known.isEmpty())
                    rules->push_back(Json{{"rule_set", stringArray(known)}, {"outbound", outbound}});
                // route.rule_set is replaced, not merged, whenever the stored tag list is
                // non-empty, even when none of its tags is known.
                route["rule_set"] = std::move(definitions);
            }
            // In route mode, traffic that no rule matches goes direct; bypass mode keeps the
            // server's final outbound.
            if (!bypass)
                route["final"] = "direct";
        }
    }
    return QString::fromStdString(config.dump(2));
}

Json ConfigTransformerService::_ruleSetDefinitions(const QStringList& tags) const
{
    // The table is rebuilt on each call, and tags are matched exactly, so "Ai" finds nothing and
    // "primeVideo" must keep its capital V.
    const Json table = rawRuleSet();
    const QDir dir(srsDirectory());
    Json out = Json::array();
    for (const QString& tag : tags) {
        const std::string wanted = tag.toStdString();
        for (const Json& entry : table) {
            const Json& data = entry["data"];
            if (data["tag"].get<std::string>() != wanted)
                continue;
            Json copy = data;
            copy["path"] =
                QDir::cleanPath(dir.absoluteFilePath(QString::fromStdString(data["path"].get<std::string>())))
                    .toStdString();
            out.push_back(std::move(copy));
            break;
        }
    }
    return out;
}

QString ConfigTransformerService::srsDirectory() const
{
    // Until initSrs has run the files are not there yet, but the core works in
    // the same directory, so the paths are the ones it will find later.
    return _srsDirectory.value_or(ClashCoreConst::appSupportPath());
}

void ConfigTransformerService::initSrs()
{
    // The directory is recorded before anything is created, so srsDirectory reports it even if the
    // copy below throws.
    _srsDirectory = ClashCoreConst::appSupportPath();
    const QDir dir(*_srsDirectory);
    if (!dir.exists() && !QDir().mkpath(*_srsDirectory))
        throw std::runtime_error("cannot create " + _srsDirectory->toStdString());
    for (const RuleSetRow& row : kRuleSets) {
        const QString name = QString::fromLatin1(row.path);
        QFile asset(kSrsAssetDir + name);
        if (!asset.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the bundled rule set " + name.toStdString() + ": " +
                                     asset.errorString().toStdString());
        const QByteArray bytes = asset.readAll();
        const QString target = dir.filePath(name);
        // QSaveFile writes to a temporary file and renames it on commit, so a failed copy leaves
        // any earlier file at the target in place.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw std::runtime_error("cannot write " + target.toStdString() + ": " + out.errorString().toStdString());
    }
}

// Points the Clash TUN section at the fixed utun device routing all traffic, removes auto-route,
// auto-detect-interface and stack, and excludes the servers' IPv4 addresses from the tunnel.
void ConfigTransformerService::applyMacosTun(Json& tun, const Json& config, const std::optional<QString>& host)
{
    tun["device-id"] = kTunDeviceId.toStdString();
    tun["route-all"] = true;
    tun.erase("auto-route");
    tun.erase("auto-detect-interface");
    tun.erase("stack");
    const QStringList excludes = collectTunRouteExcludes(config, host);
    // With no IPv4 server and no IPv4 service host the key is left untouched, so a
    // route-exclude-address given by the server stays.
    if (!excludes.isEmpty())
        tun["route-exclude-address"] = stringArray(excludes);
}

QStringList ConfigTransformerService::collectTunRouteExcludes(const Json& config, const std::optional<QString>& host)
{
    QStringList out;
    std::unordered_set<std::string> seen;
    auto add = [&](const QString& address) {
        const QString cidr = address + QStringLiteral("/32");
        if (seen.insert(cidr.toStdString()).second)
            out.append(cidr);
    };
    const auto proxies = config.is_object() ? config.find("proxies") : config.end();
    if (config.is_object() && proxies != config.end() && proxies->is_array()) {
        for (const Json& proxy : *proxies) {
            if (!proxy.is_object())
                continue;
            const auto server = proxy.find("server");
            if (server == proxy.end() || !server->is_string())
                continue;
            const QString text = QString::fromStdString(server->get<std::string>());
            if (isIpv4(text))
                add(text);
        }
    }
    if (host && isIpv4(*host))
        add(*host);
    return out;
}

bool ConfigTransformerService::isIpv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

// "AI.png" gives ":/assets/images/tag/AI.svg". A name whose only dot is its first character, such
// as ".png", is kept whole and gives ".png.svg"; an empty name gives an empty string.
QString ConfigTransformerService::tagIconArtwork(const QString& iconName)
{
    if (iconName.isEmpty())
        return {};
    const qsizetype dot = iconName.lastIndexOf(u'.');
    return kTagIconAssetDir + (dot > 0 ? iconName.left(dot) : iconName) + QStringLiteral(".svg");
}
