/*
 * Decodes the JSON answers of the address sources and of the backend into plain records, and
 * writes them back as JSON. Each fromJson first checks that the value is an object. It then reads
 * every known key with the reader for its expected type, so unknown keys are dropped. Each toJson
 * writes every field under the same key it was read from, so its output always carries the full
 * key set even when a member was absent. MyGeoIpData nests MyGeoIpDataData under "data", and
 * MyGeoIpDataData::toString gives that record as one line of JSON text.
 */
#include "utils/ip_util/ip_sources.h"

namespace {

// Keeps the member's value whatever its JSON type. A member present as JSON null gives an engaged
// optional that holds null, while a missing key gives nullopt.
std::optional<Json> optAny(const Json& obj, std::string_view key)
{
    const Json* v = jsonf::member(obj, key);
    return v ? std::optional<Json>(*v) : std::nullopt;
}

Json anyOrNull(const std::optional<Json>& v)
{
    // Absent and explicit null both come out as JSON null, so the key is always written. For
    // example, {"postal": null} and {} both round-trip to "postal": null.
    return v ? *v : Json(nullptr);
}

} // namespace

IpApiCoData IpApiCoData::fromJson(const Json& json)
{
    // Checked before any key is read, so the per-key readers below only ever see an object; the
    // record's name goes along with the check.
    jsonf::requireObject(json, "IpApiCoData");
    IpApiCoData r;
    // Every member is optional: a key missing from the answer leaves its field empty rather than
    // failing the decode.
    r.ip = jsonf::optText(json, "ip");
    r.network = jsonf::optText(json, "network");
    r.version = jsonf::optText(json, "version");
    r.city = jsonf::optText(json, "city");
    r.region = jsonf::optText(json, "region");
    r.region_code = jsonf::optText(json, "region_code");
    r.country = jsonf::optText(json, "country");
    r.country_name = jsonf::optText(json, "country_name");
    r.country_code = jsonf::optText(json, "country_code");
    r.country_code_iso3 = jsonf::optText(json, "country_code_iso3");
    r.country_capital = jsonf::optText(json, "country_capital");
    r.country_tld = jsonf::optText(json, "country_tld");
    r.continent_code = jsonf::optText(json, "continent_code");
    r.in_eu = jsonf::optBool(json, "in_eu");
    // The only member kept undecoded, so any JSON type the source sends here is accepted.
    r.postal = optAny(json, "postal");
    // Coordinates are read as numbers here, unlike source B, which sends them as texts.
    r.latitude = jsonf::optReal(json, "latitude");
    r.longitude = jsonf::optReal(json, "longitude");
    r.timezone = jsonf::optText(json, "timezone");
    r.utc_offset = jsonf::optText(json, "utc_offset");
    r.country_calling_code = jsonf::optText(json, "country_calling_code");
    r.currency = jsonf::optText(json, "currency");
    r.currency_name = jsonf::optText(json, "currency_name");
    r.languages = jsonf::optText(json, "languages");
    // Area and population are read as integers, into qint64 fields.
    r.country_area = jsonf::optInt(json, "country_area");
    r.country_population = jsonf::optInt(json, "country_population");
    r.asn = jsonf::optText(json, "asn");
    r.org = jsonf::optText(json, "org");
    return r;
}

Json IpApiCoData::toJson() const
{
    // Writes all 27 fields, so a record decoded from a sparse answer serialises with the missing
    // keys as null.
    Json j = Json::object();
    j["ip"] = jsonf::orNull(ip);
    j["network"] = jsonf::orNull(network);
    j["version"] = jsonf::orNull(version);
    j["city"] = jsonf::orNull(city);
    j["region"] = jsonf::orNull(region);
    j["region_code"] = jsonf::orNull(region_code);
    j["country"] = jsonf::orNull(country);
    j["country_name"] = jsonf::orNull(country_name);
    j["country_code"] = jsonf::orNull(country_code);
    j["country_code_iso3"] = jsonf::orNull(country_code_iso3);
    j["country_capital"] = jsonf::orNull(country_capital);
    j["country_tld"] = jsonf::orNull(country_tld);
    j["continent_code"] = jsonf::orNull(continent_code);
    // The flag is written back as a JSON boolean, or null when it was absent.
    j["in_eu"] = jsonf::orNull(in_eu);
    // Uses the local helper because postal holds arbitrary JSON rather than a typed value.
    j["postal"] = anyOrNull(postal);
    j["latitude"] = jsonf::orNull(latitude);
    j["longitude"] = jsonf::orNull(longitude);
    j["timezone"] = jsonf::orNull(timezone);
    j["utc_offset"] = jsonf::orNull(utc_offset);
    j["country_calling_code"] = jsonf::orNull(country_calling_code);
    j["currency"] = jsonf::orNull(currency);
    j["currency_name"] = jsonf::orNull(currency_name);
    j["languages"] = jsonf::orNull(languages);
    j["country_area"] = jsonf::orNull(country_area);
    j["country_population"] = jsonf::orNull(country_population);
    j["asn"] = jsonf::orNull(asn);
    j["org"] = jsonf::orNull(org);
    return j;
}

GeoIpData GeoIpData::fromJson(const Json& json)
{
    // Same object check as the other records, with this record's own name.
    jsonf::requireObject(json, "GeoIpData");
    GeoIpData r;
    // Latitude and longitude stay texts here; converting them to numbers is left to the caller.
    r.latitude = jsonf::optText(json, "latitude");
    r.longitude = jsonf::optText(json, "longitude");
    r.accuracy = jsonf::optInt(json, "accuracy");
    r.timezone = jsonf::optText(json, "timezone");
    r.organization = jsonf::optText(json, "organization");
    // Unlike source A, where asn is text, this source's asn is read as an integer.
    r.asn = jsonf::optInt(json, "asn");
    r.country = jsonf::optText(json, "country");
    r.area_code = jsonf::optText(json, "area_code");
    r.organization_name = jsonf::optText(json, "organization_name");
    r.country_code = jsonf::optText(json, "country_code");
    r.country_code3 = jsonf::optText(json, "country_code3");
    r.continent_code = jsonf::optText(json, "continent_code");
    r.ip = jsonf::optText(json, "ip");
    return r;
}

Json GeoIpData::toJson() const
{
    // Writes all 13 fields under their source keys, with absent ones as null.
    Json j = Json::object();
    j["latitude"] = jsonf::orNull(latitude);
    j["longitude"] = jsonf::orNull(longitude);
    j["accuracy"] = jsonf::orNull(accuracy);
    j["timezone"] = jsonf::orNull(timezone);
    j["organization"] = jsonf::orNull(organization);
    j["asn"] = jsonf::orNull(asn);
    j["country"] = jsonf::orNull(country);
    j["area_code"] = jsonf::orNull(area_code);
    j["organization_name"] = jsonf::orNull(organization_name);
    j["country_code"] = jsonf::orNull(country_code);
    j["country_code3"] = jsonf::orNull(country_code3);
    j["continent_code"] = jsonf::orNull(continent_code);
    j["ip"] = jsonf::orNull(ip);
    return j;
}

IpApiData IpApiData::fromJson(const Json& json)
{
    // Same object check as the other records; a non-object answer fails before any member is read.
    jsonf::requireObject(json, "IpApiData");
    IpApiData r;
    // The status text is kept as sent and is not checked here.
    r.status = jsonf::optText(json, "status");
    r.country = jsonf::optText(json, "country");
    r.countryCode = jsonf::optText(json, "countryCode");
    r.region = jsonf::optText(json, "region");
    r.regionName = jsonf::optText(json, "regionName");
    r.city = jsonf::optText(json, "city");
    r.zip = jsonf::optText(json, "zip");
    r.lat = jsonf::optReal(json, "lat");
    r.lon = jsonf::optReal(json, "lon");
    r.timezone = jsonf::optText(json, "timezone");
    r.isp = jsonf::optText(json, "isp");
    r.org = jsonf::optText(json, "org");
    // The provider's "as" member is kept as text.
    r.as = jsonf::optText(json, "as");
    r.query = jsonf::optText(json, "query");
    return r;
}

Json IpApiData::toJson() const
{
    // Writes all 14 fields back, with absent ones as null.
    Json j = Json::object();
    j["status"] = jsonf::orNull(status);
    j["country"] = jsonf::orNull(country);
    j["countryCode"] = jsonf::orNull(countryCode);
    j["region"] = jsonf::orNull(region);
    j["regionName"] = jsonf::orNull(regionName);
    j["city"] = jsonf::orNull(city);
    j["zip"] = jsonf::orNull(zip);
    j["lat"] = jsonf::orNull(lat);
    j["lon"] = jsonf::orNull(lon);
    j["timezone"] = jsonf::orNull(timezone);
    j["isp"] = jsonf::orNull(isp);
    j["org"] = jsonf::orNull(org);
    j["as"] = jsonf::orNull(as);
    j["query"] = jsonf::orNull(query);
    return j;
}

MyGeoIpDataData MyGeoIpDataData::fromJson(const Json& json)
{
    // Same object check, applied to the inner "data" record of the backend envelope when it is
    // decoded on its own or through optRecord.
    jsonf::requireObject(json, "MyGeoIpDataData");
    MyGeoIpDataData r;
    r.ip = jsonf::optText(json, "ip");
    r.country = jsonf::optText(json, "country");
    r.countryCode = jsonf::optText(json, "countryCode");
    r.region = jsonf::optText(json, "region");
    r.city = jsonf::optText(json, "city");
    r.isp = jsonf::optText(json, "isp");
    // The backend sends coordinates as numbers, like sources A and C.
    r.lat = jsonf::optReal(json, "lat");
    r.lon = jsonf::optReal(json, "lon");
    return r;
}

Json MyGeoIpDataData::toJson() const
{
    // Writes all 8 fields back, with absent ones as null.
    Json j = Json::object();
    j["ip"] = jsonf::orNull(ip);
    j["country"] = jsonf::orNull(country);
    j["countryCode"] = jsonf::orNull(countryCode);
    j["region"] = jsonf::orNull(region);
    j["city"] = jsonf::orNull(city);
    j["isp"] = jsonf::orNull(isp);
    j["lat"] = jsonf::orNull(lat);
    j["lon"] = jsonf::orNull(lon);
    return j;
}

MyGeoIpData MyGeoIpData::fromJson(const Json& json)
{
    // The envelope is checked as an object before its three members are read.
    jsonf::requireObject(json, "MyGeoIpData");
    MyGeoIpData r;
    // The result code stays optional; what a given code means is left to the caller.
    r.code = jsonf::optInt(json, "code");
    r.msg = jsonf::optText(json, "msg");
    // The nested record is decoded through its own fromJson path via optRecord, so its own type
    // rules apply inside "data".
    r.data = jsonf::optRecord<MyGeoIpDataData>(json, "data");
    return r;
}

Json MyGeoIpData::toJson() const
{
    Json j = Json::object();
    j["code"] = jsonf::orNull(code);
    j["msg"] = jsonf::orNull(msg);
    // The nested record is written through recordOrNull, giving null when data is absent.
    j["data"] = jsonf::recordOrNull(data);
    return j;
}

QString MyGeoIpDataData::toString() const
{
    // Dumps compact JSON (indent -1) and leaves non-ASCII characters unescaped (ensure_ascii
    // false). The replace handler substitutes invalid UTF-8 instead of throwing, so building this
    // text does not fail on odd bytes.
    return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}
