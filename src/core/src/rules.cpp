/*
 * Loads rule-set files and picks the outbound a destination host goes to. loadRuleSetFile reads a
 * file whole, up to a size cap, and passes the bytes to the first decoder whose sniff accepts
 * them, which fills a RuleSetData. Router::init runs that once per configured rule set, resolving
 * relative paths against the work directory, and keeps each result under its tag. Router::route
 * lowercases the host and tries the configured rules in order: inline networks, domains, suffixes
 * and keywords, then the rule sets a rule names. The first hit supplies the target, otherwise the
 * final target does, and select groups are then followed to a leaf outbound.
 */
#include "rules.hpp"

#include "net.hpp"

#include "bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace corvane::core {

namespace {

// The whole file is read into memory, so this caps it at 64 MiB (67108864 bytes).
constexpr std::size_t kMaxRuleSetBytes = 64 * 1024 * 1024;

// Lowercases byte by byte through std::tolower under the current C locale. The cast to unsigned
// char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool suffixMatches(const std::string& host, const std::string& suffix)
{
    // ".example.com" matches only names below example.com; "example.com"
    // matches the name itself and every name below it.
    if (!suffix.empty() && suffix.front() == '.')
        return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (host == suffix)
        return true;
    // Example: host "a.example.com" and suffix "example.com" (13 and 11 bytes); index 1 is '.' and
    // the tails are equal, so this is true. "badexample.com" has 'd' there, so it is false. The
    // size check keeps the index from going below zero.
    return host.size() > suffix.size() && host[host.size() - suffix.size() - 1] == '.' &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::array<uint8_t, 16>> addressBytes(const std::string& host)
{
    error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec)
        return std::nullopt;
    std::array<uint8_t, 16> b{};
    if (addr.is_v4()) {
        auto v4 = addr.to_v4().to_bytes();
        b[10] = b[11] = 0xff;
        std::copy(v4.begin(), v4.end(), b.begin() + 12);
    } else {
        b = addr.to_v6().to_bytes();
    }
    return b;
}

// ---- rule-set file formats ---------------------------------------------

struct RuleSetDecoder
{
    // Compared with the format a rule set declares.
    const char* name;
    // Decides from the raw bytes alone whether this decoder reads them.
    std::function<bool(const std::string& bytes)> sniff;
    // Fills out and returns "" on success, or an error text.
    std::function<std::string(const std::string& bytes, RuleSetData& out)> decode;
};

// The source (JSON) format: {"version": n, "rules": [{"domain": [...],
// "domain_suffix": [...], "domain_keyword": [...], "ip_cidr": [...]}]}.
std::string decodeSource(const std::string& bytes, RuleSetData& out)
{
    using json = nlohmann::json;
    // Checked before parsing, with kMaxConfigDepth as the limit. Any reason returned refuses the
    // file unparsed.
    if (const auto why = bounded_json::refusal(bytes, kMaxConfigDepth))
        return "refused: " + *why;
    // With exceptions off, bad input gives a discarded value instead of throwing.
    json root = json::parse(bytes, nullptr, false);
    if (root.is_discarded())
        return "not valid JSON";
    if (!root.is_object() || !root.contains("rules") || !root["rules"].is_array())
        return "expected an object with a \"rules\" list";
    // A missing key is accepted, and a lone string counts as a one-item list. Any other type, or a
    // non-string element, fails. Items are lowercased so route() can compare them against its
    // lowercased host. On failure, out may already hold items; Router::init discards it.
    auto list = [](const json& rule, const char* key, std::vector<std::string>& into) -> bool {
        if (!rule.contains(key))
            return true;
        const json& v = rule[key];
        if (v.is_string()) {
            into.push_back(lower(v.get<std::string>()));
            return true;
        }
        if (!v.is_array())
            return false;
        for (const auto& e : v) {
            if (!e.is_string())
                return false;
            into.push_back(lower(e.get<std::string>()));
        }
        return true;
    };
    // Errors name the place, never the content: the file may be one the
    // caller cannot read, and the text ends up in the caller's hands.
    const json& rules = root["rules"];
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const json& rule = rules[r];
        if (!rule.is_object())
            return "every rule must be an object";
        // Domains go into a set, so duplicates merge. Networks are kept aside so each can be
        // parsed before it is stored.
        std::vector<std::string> domains, cidrs;
        if (!list(rule, "domain", domains) || !list(rule, "domain_suffix", out.suffixes) ||
            !list(rule, "domain_keyword", out.keywords) || !list(rule, "ip_cidr", cidrs))
            return "rule members must be texts or lists of texts";
        out.domains.insert(domains.begin(), domains.end());
        for (std::size_t c = 0; c < cidrs.size(); ++c) {
            auto parsed = parseCidr(cidrs[c]);
            if (!parsed)
                return "rules[" + std::to_string(r) + "].ip_cidr[" + std::to_string(c) + "] is not a network";
            out.cidrs.push_back(*parsed);
        }
    }
    return {};
}

// Built once, on the first call. Sniffs are tried in list order.
const std::vector<RuleSetDecoder>& decoders()
{
    static const std::vector<RuleSetDecoder> list{
        {"source",
         [](const std::string& b) {
             // Accepts when the first non-whitespace byte is '{'. Empty or all-whitespace files
             // are rejected.
             auto i = b.find_first_not_of(" \t\r\n");
             return i != std::string::npos && b[i] == '{';
         },
         decodeSource},
        // The compiled binary format starts with the magic "SRS"; its decoder
        // is added here when the bundled rule-set files need it.
    };
    return list;
}

} // namespace

std::string loadRuleSetFile(const std::string& path, const std::string& declaredFormat, RuleSetData& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path;
    std::string bytes;
    // Seeking to the end gives the size, so the cap is checked before anything is read.
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0 || static_cast<std::size_t>(size) > kMaxRuleSetBytes)
        return path + " is larger than " + std::to_string(kMaxRuleSetBytes) + " bytes";
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    // The first decoder whose sniff accepts the bytes decides the outcome, and later decoders are
    // never tried.
    for (const auto& d : decoders()) {
        if (!d.sniff(bytes))
            continue;
        // A production core reads a file only in the format it is declared
        // in; being as strict keeps a wrong declaration from passing here.
        if (!declaredFormat.empty() && declaredFormat != d.name)
            return path + ": declared in the \"" + declaredFormat + "\" format but the file is in the " + d.name +
                   " format";
        std::string err = d.decode(bytes, out);
        // Success passes through as "". Errors gain the path and the format name.
        return err.empty() ? err : path + " (" + d.name + " format): " + err;
    }
    // No decoder accepts "SRS" files, so they get their own message instead of "unknown".
    if (bytes.rfind("SRS", 0) == 0)
        return path + ": the binary rule-set format is not supported by the development core yet; use the source "
                      "(JSON) format";
    return path + ": unknown rule-set format" +
           (declaredFormat.empty() ? "" : " (declared \"" + declaredFormat + "\")");
}

// Keeps a pointer to cfg, so cfg must outlive the router. The first failing set ends init, while
// sets loaded before it stay in sets_. A set without a path is stored empty, so its tag resolves
// but matches nothing.
std::string Router::init(const CoreConfig& cfg, const std::string& workDir)
{
    cfg_ = &cfg;
    for (const auto& rs : cfg.ruleSets) {
        RuleSetData data;
        if (!rs.path.empty()) {
            std::string path = rs.path;
            // Only paths starting with '/' count as absolute; path is non-empty here.
            if (path.front() != '/' && !workDir.empty())
                path = workDir + "/" + path;
            std::string err = loadRuleSetFile(path, rs.format, data);
            if (!err.empty())
                return "rule set \"" + rs.tag + "\": " + err;
        }
        sets_.emplace_back(rs.tag, std::move(data));
    }
    return {};
}

// Linear search where the first entry with the tag wins. nullptr for an unknown tag, which route()
// treats as no hit.
const RuleSetData* Router::findSet(const std::string& tag) const
{
    for (const auto& [t, d] : sets_)
        if (t == tag)
            return &d;
    return nullptr;
}

RouteDecision Router::route(const std::string& rawHost) const
{
    const std::string host = lower(rawHost);
    // Set only for literal addresses, so names never reach the network checks.
    const auto ip = addressBytes(host);
    auto matches = [&](const std::vector<std::string>& domains, const std::vector<std::string>& suffixes,
                       const std::vector<std::string>& keywords, const std::vector<Cidr>& cidrs) {
        if (ip) {
            for (const auto& c : cidrs)
                if (cidrContains(c, *ip))
                    return true;
        }
        for (const auto& d : domains)
            if (host == d)
                return true;
        for (const auto& s : suffixes)
            if (suffixMatches(host, s))
                return true;
        for (const auto& k : keywords)
            if (host.find(k) != std::string::npos)
                return true;
        return false;
    };
    // A hash lookup covers the set's domains, so the empty list below skips the linear domain
    // scan.
    auto setMatches = [&](const RuleSetData& s) {
        if (s.domains.count(host))
            return true;
        static const std::vector<std::string> none;
        return matches(none, s.suffixes, s.keywords, s.cidrs);
    };

    RouteDecision d;
    std::string target = cfg_->finalTarget;
    d.rule = "final";
    // Rules are tried in configuration order and the first hit wins. matchAll skips the item
    // checks.
    for (const auto& r : cfg_->rules) {
        bool hit = r.matchAll || matches(r.domains, r.suffixes, r.keywords, r.cidrs);
        // Named sets are tried only when the inline items missed, and unknown tags are skipped.
        for (std::size_t i = 0; !hit && i < r.ruleSets.size(); ++i)
            if (const RuleSetData* s = findSet(r.ruleSets[i]))
                hit = setMatches(*s);
        if (hit) {
            target = r.target;
            d.rule = r.text;
            break;
        }
    }
    // Select groups are followed through their first member. Example: target "proxy" is a select
    // whose first member "hk" is a leaf, giving chain "proxy -> hk" and outbound hk.
    const OutboundConfig* ob = cfg_->findOutbound(target);
    d.chain = ob->tag;
    while (ob->kind == OutboundConfig::Kind::Select) { // loops were refused at load
        ob = cfg_->findOutbound(ob->members.front());
        d.chain += " -> " + ob->tag;
    }
    d.outbound = ob;
    return d;
}

} // namespace corvane::core
