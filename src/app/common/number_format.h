// Numbers as the screens show them: the decimal separator of the interface
// language, Latin digits (see icu_locale.h), no grouping.
#pragma once

#include <QString>

namespace number_format {

// Exactly `decimals` fraction digits ("12.5" in English, "12,5" in German).
QString fixed(double value, int decimals, const QString& languageCode);

// As few fraction digits as tell the value apart, but at least one ("0.0",
// "12.5", "0.1").
QString atLeastOneDecimal(double value, const QString& languageCode);

// A whole number ("1234").
QString whole(qint64 value, const QString& languageCode);

} // namespace number_format
