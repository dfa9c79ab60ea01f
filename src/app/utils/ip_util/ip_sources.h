// Answers of the public address sources and of the backend's "/v1/geoIp".
// Every key is optional; a value of the wrong JSON type throws DecodeError,
// which fails only that source.
#pragma once

#include "common/json_fields.h"

#include <optional>

// Source A ("/json/").
struct IpApiCoData
{
    std::optional<QString> ip, network, version, city, region, region_code, country, country_name, country_code,
        country_code_iso3, country_capital, country_tld, continent_code;
    std::optional<bool> in_eu;
    std::optional<Json> postal; // any JSON value
    std::optional<double> latitude, longitude;
    std::optional<QString> timezone, utc_offset, country_calling_code, currency, currency_name, languages;
    std::optional<qint64> country_area, country_population;
    std::optional<QString> asn, org;

    static IpApiCoData fromJson(const Json& json);
    Json toJson() const;
};

// Source B ("/v1/ip/geo.json"): coordinates arrive as texts.
struct GeoIpData
{
    std::optional<QString> latitude, longitude;
    std::optional<qint64> accuracy;
    std::optional<QString> timezone, organization;
    std::optional<qint64> asn;
    std::optional<QString> country, area_code, organization_name, country_code, country_code3, continent_code, ip;

    static GeoIpData fromJson(const Json& json);
    Json toJson() const;
};

// Source C ("/json").
struct IpApiData
{
    std::optional<QString> status, country, countryCode, region, regionName, city, zip;
    std::optional<double> lat, lon;
    std::optional<QString> timezone, isp, org, as, query;

    static IpApiData fromJson(const Json& json);
    Json toJson() const;
};

struct MyGeoIpDataData
{
    std::optional<QString> ip, country, countryCode, region, city, isp;
    std::optional<double> lat, lon;

    static MyGeoIpDataData fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;
};

// The backend's "/v1/geoIp" envelope.
struct MyGeoIpData
{
    std::optional<qint64> code;
    std::optional<QString> msg;
    std::optional<MyGeoIpDataData> data;

    static MyGeoIpData fromJson(const Json& json);
    Json toJson() const;
};
