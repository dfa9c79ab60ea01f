// The catalogue's texts, one table per interface language, each mapping a key
// to its UTF-8 text. English holds every key; the others translate them key by
// key. A table is built the first time it is asked for and kept.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace s_tables {

using Table = std::map<std::string, const char*, std::less<>>;

const Table& table_en();
const Table& table_af(); // Dutch: the language list offers "Nederlands" as "af"
const Table& table_ar();
const Table& table_de();
const Table& table_el();
const Table& table_es();
const Table& table_fa();
const Table& table_fr();
const Table& table_hi();
const Table& table_id();
const Table& table_it();
const Table& table_ja();
const Table& table_ko();
const Table& table_ms();
const Table& table_pt();
const Table& table_ru();

// The table of a language code ("en", "de" …); nullptr for a code the
// catalogue has no texts for.
const Table* tableFor(std::string_view languageCode);

// The text of `key` in `language` (may be nullptr), else in English; nullptr
// when English does not know the key either.
const char* find(const Table* language, std::string_view key);

} // namespace s_tables
