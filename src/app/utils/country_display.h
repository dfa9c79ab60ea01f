// Country records and display names for a node's area code, from ICU's
// region data (ISO 3166-1 alpha-2 codes, English and per-language names).
#pragma once

#include <QString>

#include <optional>

struct CountryInfo
{
    QString code; // ISO 3166-1 alpha-2, upper case
    QString name; // English name

    bool operator==(const CountryInfo&) const = default;
};

// Upper case with "UK" replaced by "GB"; an absent or empty code as it is.
std::optional<QString> normalizeAreaCode(const std::optional<QString>& areaCode);

// The country of that code; none for an absent or empty code, for "auto"
// (the automatic-selection entry) and for codes that are no country.
std::optional<CountryInfo> lookupCountry(const std::optional<QString>& areaCode);

// The country's name in `languageCode` (deprecated codes such as "iw" or "in"
// are understood), or its English name when that language has no name for
// it; none when lookupCountry gives none.
std::optional<QString> resolveCountryName(const std::optional<QString>& areaCode, const QString& languageCode);
