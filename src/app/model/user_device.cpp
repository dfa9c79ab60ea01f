/*
 * Converts the device description between JSON and UserDevice. toString dumps the whole toJson
 * object, so every field appears in that text, with the optional ones written through orNull.
 * fromJson checks the value is an object, then reads each field by its own key.
 */
#include "model/user_device.h"

using namespace jsonf;

UserDevice UserDevice::fromJson(const Json& json)
{
    requireObject(json, "UserDevice");
    UserDevice d;
    d.model = optText(json, "model");
    d.osVersion = optText(json, "osVersion");
    d.language = optText(json, "language");
    d.deviceCountryCode = optText(json, "deviceCountryCode");
    d.brand = optText(json, "brand");
    d.osType = optText(json, "osType");
    d.appVersionName = optText(json, "appVersionName");
    // This is the only integer field; all the others read here, except the position, are text.
    d.appVersionCode = optInt(json, "appVersionCode");
    d.osName = optText(json, "osName");
    d.ipAddress = optText(json, "ipAddress");
    d.isp = optText(json, "isp");
    d.countryCode = optText(json, "countryCode");
    d.country = optText(json, "country");
    d.region = optText(json, "region");
    d.city = optText(json, "city");
    d.deviceName = optText(json, "deviceName");
    d.deviceCountry = optText(json, "deviceCountry");
    d.uuid = optText(json, "uuid");
    d.packageName = optText(json, "packageName");
    d.flavor = optText(json, "flavor");
    // A missing latitude or longitude becomes 0, so a device without a position reports 0, 0.
    // Because lat and lon are plain doubles, toJson writes them as numbers, never null.
    d.lat = optReal(json, "lat").value_or(0);
    d.lon = optReal(json, "lon").value_or(0);
    return d;
}

Json UserDevice::toJson() const
{
    Json j = Json::object();
    j["model"] = orNull(model);
    j["osVersion"] = orNull(osVersion);
    j["language"] = orNull(language);
    j["deviceCountryCode"] = orNull(deviceCountryCode);
    j["brand"] = orNull(brand);
    j["osType"] = orNull(osType);
    j["appVersionName"] = orNull(appVersionName);
    j["appVersionCode"] = orNull(appVersionCode);
    j["osName"] = orNull(osName);
    j["ipAddress"] = orNull(ipAddress);
    j["isp"] = orNull(isp);
    j["countryCode"] = orNull(countryCode);
    j["country"] = orNull(country);
    j["region"] = orNull(region);
    j["city"] = orNull(city);
    j["deviceName"] = orNull(deviceName);
    j["deviceCountry"] = orNull(deviceCountry);
    j["uuid"] = orNull(uuid);
    j["packageName"] = orNull(packageName);
    j["flavor"] = orNull(flavor);
    // The position is written directly because lat and lon are not optional.
    j["lat"] = lat;
    j["lon"] = lon;
    return j;
}

QString UserDevice::toString() const
{
    // dump() without an indent gives the compact single-line form of the JSON.
    return QString::fromStdString(toJson().dump());
}
