#include "bean/traffic.h"

namespace {

void scale(double bytes, double& value, QString& unit)
{
    value = bytes * 0.1 / 1000;
    unit = Traffic::kKbPerSecond;
    if (value > 1000) {
        value /= 1000;
        unit = Traffic::kMbPerSecond;
    }
}

} // namespace

Traffic Traffic::fromCoreRates(double upBytes, double downBytes)
{
    Traffic t;
    scale(upBytes, t.up, t.upUnit);
    scale(downBytes, t.down, t.downUnit);
    return t;
}
