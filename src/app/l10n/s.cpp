#include "l10n/s.h"

#include "l10n/current_locale.h"

#include <map>
#include <string>

namespace {

using Table = std::map<std::string, const char*, std::less<>>;

const Table& english()
{
    static const Table t = {
        {"expired", "Expired"},
        {"show", "Show"},
        {"exit", "Exit"},
        {"tunFallbackNotice", "TUN unavailable, switched to system proxy mode"},
    };
    return t;
}

const Table* tableFor(const QString& code)
{
    if (code == QLatin1String("en"))
        return &english();
    return nullptr;
}

} // namespace

QString S::text(std::string_view key)
{
    return text(key, CurrentLocale::get());
}

QString S::text(std::string_view key, const QString& languageCode)
{
    for (const Table* t : {tableFor(languageCode), &english()}) {
        if (!t)
            continue;
        auto it = t->find(key);
        if (it != t->end())
            return QString::fromUtf8(it->second);
    }
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}
