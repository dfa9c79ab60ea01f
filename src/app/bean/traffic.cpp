/*
 * Turns the core's per-second byte counts into the speed figures and unit labels that the speed
 * display shows. For example, 25,000,000 bytes gives 2500 kb/s, which is over 1000, so it is shown
 * as 2.5 mb/s.
 */
#include "bean/traffic.h"

#include "common/number_format.h"
#include "l10n/current_locale.h"

namespace {

void scale(double bytes, double& value, QString& unit)
{
    value = bytes * 0.1 / 1000;
    unit = Traffic::kKbPerSecond;
    // The test is strict, so exactly 1000 stays in kb/s.
    if (value > 1000) {
        value /= 1000;
        unit = Traffic::kMbPerSecond;
    }
}

QString shown(double value, const QString& unit)
{
    return number_format::fixed(value, 1, CurrentLocale::get()) + unit;
}

} // namespace

Traffic Traffic::fromCoreRates(double upBytes, double downBytes)
{
    Traffic t;
    scale(upBytes, t.up, t.upUnit);
    scale(downBytes, t.down, t.downUnit);
    return t;
}

QString Traffic::upText() const
{
    return shown(up, upUnit);
}

QString Traffic::downText() const
{
    return shown(down, downUnit);
}
