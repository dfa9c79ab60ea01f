// The service's remote switch that can refuse new connections.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <chrono>

struct KillSwitchDecision
{
    static constexpr qint64 kDefaultPollSeconds = 300;
    static constexpr qint64 kMinPollSeconds = 30;
    // A longer wait is taken as one day: a backend that asks for more still
    // gets asked again daily, and the interval stays within what a timer
    // can hold in milliseconds.
    static constexpr qint64 kMaxPollSeconds = 86'400;

    bool useLegacyCore = false; // true: new connections are refused
    QString reason;
    QString notice;
    qint64 nextPollSeconds = kDefaultPollSeconds;

    // Never fails: anything unreadable keeps the default for that member.
    static KillSwitchDecision fromJson(const nlohmann::ordered_json& value);
    std::chrono::seconds pollInterval() const { return std::chrono::seconds(nextPollSeconds); }
};
