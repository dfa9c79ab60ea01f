// Live upload and download speed as shown on the home screen.
#pragma once

#include <QMetaType>
#include <QString>

struct Traffic
{
    static inline const QString kKbPerSecond = QStringLiteral("kb/s");
    static inline const QString kMbPerSecond = QStringLiteral("mb/s");

    double up = 0;
    double down = 0;
    QString upUnit = kKbPerSecond;
    QString downUnit = kKbPerSecond;

    // From the core's per-second byte counts: ×0.1÷1000 gives the shown
    // kb/s figure; above 1000 it is divided again and shown in mb/s.
    static Traffic fromCoreRates(double upBytes, double downBytes);

    bool operator==(const Traffic&) const = default;
};
Q_DECLARE_METATYPE(Traffic)
