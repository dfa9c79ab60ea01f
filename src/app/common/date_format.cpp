/*
 * Formats epoch milliseconds as localised date and time text with ICU, caching one date formatter
 * and one time formatter per language code. yMdHm falls back to English formatters, then to a
 * fixed Qt pattern, when ICU cannot build them.
 */
#include "common/date_format.h"

#include "common/icu_locale.h"

#include <QDateTime>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>

namespace {

QString fromUnicode(const icu::UnicodeString& s)
{
    // UnicodeString and QChar both hold UTF-16 code units, so the buffer converts directly, and
    // the QString takes its own copy.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

struct Formatters
{
    std::unique_ptr<icu::SimpleDateFormat> date;
    std::unique_ptr<icu::SimpleDateFormat> time;
};

// Building pattern generators is costly; lists of dates reuse them.
Formatters* formattersFor(const QString& languageCode)
{
    // Keyed by the exact code given; a failed build is not cached, so a bad code asks ICU again on
    // every call.
    static std::map<QString, Formatters> cache;
    auto it = cache.find(languageCode);
    if (it != cache.end())
        return &it->second;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu_locale::forFormatting(languageCode);
    std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return nullptr;
    // Both lookups share status, so the one check after them covers both.
    const icu::UnicodeString datePattern = gen->getBestPattern(icu::UnicodeString("yMd"), status);
    const icu::UnicodeString timePattern = gen->getBestPattern(icu::UnicodeString("Hm"), status);
    if (U_FAILURE(status))
        return nullptr;
    Formatters f;
    f.date = std::make_unique<icu::SimpleDateFormat>(datePattern, locale, status);
    f.time = std::make_unique<icu::SimpleDateFormat>(timePattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    // Pointers into a std::map stay valid as later languages are added.
    return &cache.emplace(languageCode, std::move(f)).first->second;
}

} // namespace

namespace date_format {

QString yMdHm(qint64 ms, const QString& languageCode)
{
    Formatters* f = formattersFor(languageCode);
    if (!f)
        f = formattersFor(QStringLiteral("en"));
    if (!f)
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("M/d/yyyy HH:mm"));
    icu::UnicodeString date;
    icu::UnicodeString time;
    // UDate counts milliseconds since the epoch, so ms passes through unchanged.
    f->date->format(static_cast<UDate>(ms), date);
    f->time->format(static_cast<UDate>(ms), time);
    return fromUnicode(date) + u' ' + fromUnicode(time);
}

QString isoLocalDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace date_format
