// Small answers of the service: free VIP time, update check, web token,
// plans and orders.
#pragma once

#include "common/json_fields.h"

#include <optional>
#include <vector>

// Plain numbers rather than optionals, because fromJson fills in 0 wherever the reader returns
// nothing.
struct FreeTime
{
    qint64 quantity = 0; // 1: show the reward dialog
    qint64 time = 0;     // ms of VIP time granted

    static FreeTime fromJson(const Json& json);
    Json toJson() const;
};

struct UpdateModel
{
    // These defaults only matter for records built in code. fromJson replaces each field, so a
    // decoded record may hold an empty optional where the default was an empty string.
    std::optional<QString> newAppVersion = QString();
    std::optional<qint64> newAppBuild;
    std::optional<QString> updateTitle;
    std::optional<QString> updateContent;
    std::optional<bool> isForce;
    std::optional<bool> hasNewVersion;
    std::optional<bool> showDialog;
    std::optional<QString> appId;
    std::optional<QString> appUrl; // update feed address for the updater

    static UpdateModel fromJson(const Json& json);
    Json toJson() const;
};

struct WebTokenData
{
    std::optional<QString> token = QString();
    std::optional<QString> recharge = QString(); // purchase page
    std::optional<QString> help = QString();     // support page

    static WebTokenData fromJson(const Json& json);
    Json toJson() const;
};

struct Plan
{
    // id, status, nearCost and level default to 0 and the text fields to an empty string;
    // priceAccount alone starts with no value.
    std::optional<qint64> id = 0;
    std::optional<QString> sku = QString();
    std::optional<QString> title = QString();
    std::optional<double> priceAccount;
    std::optional<QString> unit = QString();
    std::optional<QString> duration = QString();
    std::optional<QString> price = QString();
    std::optional<QString> comment = QString();
    std::optional<QString> desc = QString();
    std::optional<QString> discount = QString();
    std::optional<qint64> status = 0;
    std::optional<QString> smallDesc = QString();
    std::optional<qint64> nearCost = 0;
    std::optional<qint64> level = 0;

    static Plan fromJson(const Json& json);
    Json toJson() const;
};

struct PlanData
{
    // No default: a PlanData built in code has no list at all rather than an empty one.
    std::optional<std::vector<Plan>> list;

    static PlanData fromJson(const Json& json);
    Json toJson() const;
};

struct OrderData
{
    std::optional<qint64> orderId = 0;

    static OrderData fromJson(const Json& json);
    Json toJson() const;
};
