// Localised date texts through ICU's CLDR data, in Latin digits (see
// icu_locale.h).
#pragma once

#include <QString>

namespace date_format {

// The CLDR skeleton "yMd" then "Hm" in `languageCode`, in local time
// (English: "3/7/2024 14:05").
QString yMdHm(qint64 msSinceEpoch, const QString& languageCode);

// "2024-03-07": the local date, digits only, whatever the language.
QString isoLocalDate(qint64 msSinceEpoch);

} // namespace date_format
