// Live upload and download speed as shown on the home screen.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

struct Traffic
{
    Q_GADGET
    Q_PROPERTY(double up MEMBER up)
    Q_PROPERTY(double down MEMBER down)
    Q_PROPERTY(QString upUnit MEMBER upUnit)
    Q_PROPERTY(QString downUnit MEMBER downUnit)
    Q_PROPERTY(QString upText READ upText)
    Q_PROPERTY(QString downText READ downText)
public:
    static inline const QString kKbPerSecond = QStringLiteral("kb/s");
    static inline const QString kMbPerSecond = QStringLiteral("mb/s");

    double up = 0;
    double down = 0;
    QString upUnit = kKbPerSecond;
    QString downUnit = kKbPerSecond;

    // From the core's per-second byte counts: ×0.1÷1000 gives the shown
    // kb/s figure; above 1000 it is divided again and shown in mb/s.
    static Traffic fromCoreRates(double upBytes, double downBytes);

    // What the speed display shows: one decimal, in the interface language
    // ("12.5kb/s", "12,5kb/s" in German), and the unit.
    QString upText() const;
    QString downText() const;

    bool operator==(const Traffic&) const = default;
};
Q_DECLARE_METATYPE(Traffic)
