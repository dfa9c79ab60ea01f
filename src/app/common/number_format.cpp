#include "common/number_format.h"

#include "common/icu_locale.h"

#include <unicode/numberformatter.h>

#include <cmath>

namespace {

using icu::number::NumberFormatter;
using icu::number::Precision;

QString format(double value, const Precision& precision, const QString& languageCode)
{
    // NaN and infinities have no figure a person would read; ICU would print
    // its own symbols in the language.
    if (!std::isfinite(value))
        return QString::number(value);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = NumberFormatter::withLocale(icu_locale::forFormatting(languageCode))
                                        .precision(precision)
                                        .grouping(UNUM_GROUPING_OFF)
                                        .formatDouble(value, status)
                                        .toString(status);
    if (U_FAILURE(status))
        return QString::number(value);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

namespace number_format {

QString fixed(double value, int decimals, const QString& languageCode)
{
    return format(value, Precision::fixedFraction(decimals), languageCode);
}

QString atLeastOneDecimal(double value, const QString& languageCode)
{
    // 15 digits is where a double stops being exact; ICU picks the shortest
    // text that reads back as the same double within that.
    return format(value, Precision::minMaxFraction(1, 15), languageCode);
}

QString whole(qint64 value, const QString& languageCode)
{
    return format(static_cast<double>(value), Precision::integer(), languageCode);
}

} // namespace number_format
