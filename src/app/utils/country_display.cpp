/*
 * Turns a two-letter region code into a country name through ICU, in English or in a requested
 * language that ICU has display data for. lookupCountry normalises the code (upper case, UK to
 * GB), rejects anything that is not an ICU territory under that exact code, and reads the English
 * name. resolveCountryName then tries the translated name and falls back to English. Display-name
 * objects are cached per locale under a mutex, so lookups on several threads share them.
 */
#include "utils/country_display.h"

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/region.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

QString fromIcu(const icu::UnicodeString& s)
{
    // ICU and QString both store UTF-16 units, so the buffer is copied unchanged.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

std::mutex& namesMutex()
{
    static std::mutex m;
    return m;
}

// Languages ICU has display data for; a language outside this set would
// silently fall back to the process's default locale.
const std::set<std::string>& availableLanguages()
{
    // Built once from ICU's locale list, because static local initialisation runs only once even
    // across threads.
    static const std::set<std::string> languages = [] {
        std::set<std::string> out;
        int32_t count = 0;
        const icu::Locale* all = icu::Locale::getAvailableLocales(count);
        for (int32_t i = 0; i < count; ++i)
            out.insert(all[i].getLanguage());
        return out;
    }();
    return languages;
}

// The region name in `locale`, or the empty text when ICU has none for it.
QString regionName(const icu::Locale& locale, const QString& code)
{
    std::lock_guard lock(namesMutex());
    // Keyed by the locale's full name, so en and en_US get separate objects. A failed creation
    // leaves a null entry that is tried again on the next call.
    static std::map<std::string, std::unique_ptr<icu::LocaleDisplayNames>> cache;
    std::unique_ptr<icu::LocaleDisplayNames>& names = cache[locale.getName()];
    if (!names) {
        // With no substitution, an unknown region yields a bogus string instead of the code
        // itself.
        UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE};
        names.reset(icu::LocaleDisplayNames::createInstance(locale, contexts, 1));
        if (!names)
            return {};
    }
    icu::UnicodeString out;
    names->regionDisplayName(code.toLatin1().constData(), out);
    return out.isBogus() ? QString() : fromIcu(out);
}

std::optional<icu::Locale> knownLanguage(const QString& languageCode)
{
    const QString trimmed = languageCode.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Example: " pt-BR " becomes pt_BR and is accepted when "pt" is among ICU's languages.
    QByteArray raw = trimmed.toLatin1();
    raw.replace('-', '_');
    const icu::Locale locale = icu::Locale::createCanonical(raw.constData());
    if (locale.isBogus() || !availableLanguages().count(locale.getLanguage()))
        return std::nullopt;
    return locale;
}

bool isAlpha2(const QString& code)
{
    return code.size() == 2 && code.at(0) >= u'A' && code.at(0) <= u'Z' && code.at(1) >= u'A' && code.at(1) <= u'Z';
}

} // namespace

std::optional<QString> normalizeAreaCode(const std::optional<QString>& areaCode)
{
    if (!areaCode || areaCode->isEmpty())
        return areaCode;
    const QString upper = areaCode->toUpper();
    // Example: "uk" becomes "UK" and then "GB"; an empty value is returned unchanged.
    return upper == QLatin1String("UK") ? QStringLiteral("GB") : upper;
}

std::optional<CountryInfo> lookupCountry(const std::optional<QString>& areaCode)
{
    const std::optional<QString> code = normalizeAreaCode(areaCode);
    if (!code || code->isEmpty() || *code == QLatin1String("AUTO") || !isAlpha2(*code))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The type must be URGN_TERRITORY, which rules out codes for groupings such as continents.
    const icu::Region* region = icu::Region::getInstance(code->toLatin1().constData(), status);
    // Deprecated codes resolve to their successor; only the code itself counts.
    if (U_FAILURE(status) || !region || region->getType() != URGN_TERRITORY ||
        QString::fromLatin1(region->getRegionCode()) != *code)
        return std::nullopt;
    const QString name = regionName(icu::Locale::getEnglish(), *code);
    if (name.isEmpty())
        return std::nullopt;
    return CountryInfo{*code, name};
}

std::optional<QString> resolveCountryName(const std::optional<QString>& areaCode, const QString& languageCode)
{
    const std::optional<CountryInfo> country = lookupCountry(areaCode);
    if (!country)
        return std::nullopt;
    if (const std::optional<icu::Locale> locale = knownLanguage(languageCode)) {
        const QString translated = regionName(*locale, country->code);
        if (!translated.isEmpty())
            return translated;
    }
    return country->name;
}
