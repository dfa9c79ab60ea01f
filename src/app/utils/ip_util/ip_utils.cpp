/*
 * Finds the public address by asking sources in turn through one shared IpUtils instance and its
 * own QNetworkAccessManager. getIpInfo runs _lookup on that instance, and _lookup builds the four
 * endpoint addresses from AppConfig. It then tries source A up to twice, then B, C and the
 * backend, each only while stillEmpty holds for the model so far. _getObject turns any transport
 * error, non-200 status or non-object body into an exception. Each source's attempt catches that
 * exception, so the task always completes with whatever model was last assigned.
 */
#include "utils/ip_util/ip_utils.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/json_fields.h"
#include "http/http_transport.h"
#include "utils/ip_util/ip_sources.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <cmath>
#include <stdexcept>

namespace {

QString join(QString base, const QString& path)
{
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + path;
}

bool stillEmpty(const IpModel& m)
{
    // True only for an address that is present and empty. A fresh IpModel passes; once a source
    // answers without "ip", the address becomes nullopt and this turns false.
    return m.ip && m.ip->isEmpty();
}

// Source B sends coordinates as texts: absent counts as "0", junk gives 0.
double realFromText(const std::optional<QString>& text)
{
    // Examples: " 12.5 " gives 12.5; "abc" gives 0; a text that parses to infinity or NaN also
    // gives 0.
    bool ok = false;
    const double v = text.value_or(QStringLiteral("0")).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

void logWarning(const QString& message)
{
    AppLogger::http(message, AppLogLevel::warn);
}

} // namespace

// Parented to the instance, so the manager lives exactly as long as it does.
IpUtils::IpUtils()
    : m_manager(new QNetworkAccessManager(this))
{
}

IpUtils& IpUtils::_getInstance()
{
    // Built on the first call and never deleted in the shown code; function-local static
    // initialisation runs once even under concurrent first calls.
    static IpUtils* instance = new IpUtils;
    return *instance;
}

QCoro::Task<IpModel> IpUtils::getIpInfo()
{
    return _getInstance()._lookup();
}

// The address is taken by value so it stays valid in the coroutine frame across the suspension.
QCoro::Task<Json> IpUtils::_getObject(QString url)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "application/json");
    // Awaited by name: g++ 12 may destroy temporaries of a co_await
    // expression twice.
    QCoro::Task<http::Outcome> exchange =
        http::exchange(m_manager, request, "GET", {}, http::Limits{connectTimeout, transferTimeout});
    const http::Outcome out = co_await exchange;
    // A transport failure is reported through the outcome's client message.
    if (!out.ok())
        throw std::runtime_error(out.clientMessage.toStdString());
    // An absent status prints as 0, for example "unexpected HTTP status 0"; a 404 prints as 404.
    if (out.status != 200)
        throw std::runtime_error("unexpected HTTP status " + std::to_string(out.status.value_or(0)));
    std::optional<Json> decoded = http::decodeJson(out.body);
    // Arrays and scalars are rejected here too, so each fromJson below only receives objects.
    if (!decoded || !decoded->is_object())
        throw std::runtime_error("the answer is not a JSON object");
    co_return std::move(*decoded);
}

QCoro::Task<IpModel> IpUtils::_lookup()
{
    const AppConfig& config = AppConfig::get();
    const QString sourceA = join(config.geoIpSourceA, QStringLiteral("/json/"));
    const QString sourceB = join(config.geoIpSourceB, QStringLiteral("/v1/ip/geo.json"));
    const QString sourceC = join(config.geoIpSourceC, QStringLiteral("/json"));
    const QString backend = join(config.serviceBaseUrl, QStringLiteral("/v1/geoIp"));

    // Starts with every text present and empty, which is what makes stillEmpty true before the
    // first source is asked.
    IpModel m;

    // Source A twice: it is the most complete, and a first miss is often a
    // transient hiccup. Only the first miss is logged.
    for (int round = 0; round < 2 && stillEmpty(m); ++round) {
        try {
            QCoro::Task<Json> request = _getObject(sourceA);
            const Json answer = co_await request;
            // The model is replaced only after the decode succeeds, so a DecodeError leaves the
            // previous model in place for the next source.
            const IpApiCoData a = IpApiCoData::fromJson(answer);
            m = IpModel{a.ip,
                        a.region,
                        a.org,
                        a.country,
                        a.country_code,
                        a.city,
                        a.latitude.value_or(0),
                        a.longitude.value_or(0)};
        } catch (const std::exception& e) {
            if (round == 0)
                logWarning(QStringLiteral("ip lookup ipify failed: ") + AppLogger::describe(e));
        }
    }

    if (stillEmpty(m)) {
        try {
            QCoro::Task<Json> request = _getObject(sourceB);
            const Json answer = co_await request;
            const GeoIpData b = GeoIpData::fromJson(answer);
            // This source gives no region or city, so both become present-but-empty texts.
            m = IpModel{b.ip,           QString(), b.organization_name,      b.country,
                        b.country_code, QString(), realFromText(b.latitude), realFromText(b.longitude)};
        } catch (const std::exception&) {
        }
    }

    if (stillEmpty(m)) {
        try {
            QCoro::Task<Json> request = _getObject(sourceC);
            const Json answer = co_await request;
            const IpApiData c = IpApiData::fromJson(answer);
            // This source's address is in "query", its region in "regionName" and its provider in
            // "isp".
            m = IpModel{c.query,           c.regionName,     c.isp, c.country, c.countryCode, c.city,
                        c.lat.value_or(0), c.lon.value_or(0)};
        } catch (const std::exception&) {
        }
    }

    if (stillEmpty(m)) {
        try {
            QCoro::Task<Json> request = _getObject(backend);
            const Json answer = co_await request;
            const MyGeoIpData g = MyGeoIpData::fromJson(answer);
            // Comparing the optional with 0 is false when "code" is absent, so an envelope without
            // a code leaves the model unchanged.
            if (g.code == 0) {
                // A missing "data" gives an all-empty record, which sets the address to nullopt
                // and the coordinates to 0.
                const MyGeoIpDataData d = g.data.value_or(MyGeoIpDataData{});
                m = IpModel{
                    d.ip, d.region, d.isp, d.country, d.countryCode, d.city, d.lat.value_or(0), d.lon.value_or(0)};
            }
        } catch (const std::exception& e) {
            logWarning(QStringLiteral("ip lookup geoIp failed: ") + AppLogger::describe(e));
        }
    }

    co_return m;
}
