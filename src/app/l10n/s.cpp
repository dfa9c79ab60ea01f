/*
 * Resolves catalogue keys to text. tableFor picks a language's table by a linear scan of the
 * codes, find tries that table then English, and S::text falls back to the key itself.
 */
#include "l10n/s.h"

#include "l10n/current_locale.h"
#include "l10n/s_tables.h"

#include <array>
#include <utility>

namespace s_tables {

const Table* tableFor(std::string_view languageCode)
{
    static constexpr std::array<std::pair<std::string_view, const Table& (*)()>, 16> languages{{
        {"en", table_en},
        {"af", table_af},
        {"ar", table_ar},
        {"de", table_de},
        {"el", table_el},
        {"es", table_es},
        {"fa", table_fa},
        {"fr", table_fr},
        {"hi", table_hi},
        {"id", table_id},
        {"it", table_it},
        {"ja", table_ja},
        {"ko", table_ko},
        {"ms", table_ms},
        {"pt", table_pt},
        {"ru", table_ru},
    }};
    for (const auto& [code, table] : languages) {
        // Only a matching code calls table(), so only the tables asked for are built.
        if (code == languageCode)
            return &table();
    }
    return nullptr;
}

const char* find(const Table* language, std::string_view key)
{
    // The language's table comes first, so its translation wins over English.
    for (const Table* t : {language, &table_en()}) {
        if (!t)
            continue;
        auto it = t->find(key);
        if (it != t->end())
            return it->second;
    }
    return nullptr;
}

} // namespace s_tables

QString S::text(std::string_view key)
{
    return text(key, CurrentLocale::get());
}

QString S::text(std::string_view key, const QString& languageCode)
{
    const QByteArray code = languageCode.toUtf8();
    if (const char* found = s_tables::find(s_tables::tableFor(std::string_view(code.constData(), code.size())), key))
        return QString::fromUtf8(found);
    // A key no table knows is shown as the key text itself.
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QStringList S::keys()
{
    QStringList out;
    // Keys come from English alone, since it holds every key; the std::map yields them sorted.
    for (const auto& [key, text] : s_tables::table_en())
        out.append(QString::fromStdString(key));
    return out;
}
