// The ICU locale that every date and number on screen is formatted in.
#pragma once

#include <QString>

#include <unicode/locid.h>

namespace icu_locale {

// One digits rule for every interface language: Latin digits. The screens
// mix formatted figures with identifiers the user reads back or types (ID,
// invitation code, proxy port, version, links), which are Latin in every
// language; a second digit shape beside them (Arabic-Indic in Arabic,
// Persian in Persian) would read as two kinds of number. The order of date
// parts, the separators and the words still follow the language.
inline icu::Locale forFormatting(const QString& languageCode)
{
    return icu::Locale((languageCode + QStringLiteral("@numbers=latn")).toUtf8().constData());
}

} // namespace icu_locale
