// This computer and its network position: sent with every sign-in and, in
// Base64, in the "device" header of every request.
#pragma once

#include "common/json_fields.h"

#include <optional>

struct UserDevice
{
    std::optional<QString> model = QString();
    std::optional<QString> osVersion;
    std::optional<QString> language;
    std::optional<QString> deviceCountryCode;
    std::optional<QString> brand;
    std::optional<QString> osType;
    std::optional<QString> appVersionName;
    std::optional<qint64> appVersionCode;
    std::optional<QString> osName;
    std::optional<QString> ipAddress;
    std::optional<QString> isp;
    std::optional<QString> countryCode;
    std::optional<QString> country;
    std::optional<QString> region;
    std::optional<QString> city;
    std::optional<QString> deviceName;
    std::optional<QString> deviceCountry;
    std::optional<QString> uuid;
    std::optional<QString> packageName;
    std::optional<QString> flavor;
    double lat = 0;
    double lon = 0;

    static UserDevice fromJson(const Json& json);
    Json toJson() const;
    // The JSON text of the whole record.
    QString toString() const;

    bool operator==(const UserDevice&) const = default;
};
