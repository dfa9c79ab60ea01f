// The catalogue's language tables: each translation carries exactly the
// English keys, no empty text, and every part of a text that must not be
// translated; a lookup falls back to English, then to the key itself.
#include "common/date_format.h"
#include "common/number_format.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"
#include "l10n/s_tables.h"

#include "test_main.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

using s_tables::Table;

namespace {

// Pairs an interface language code with the function that returns its table. Test rows store an
// index into kLanguages rather than the struct itself.
struct Language
{
    // This is compared with "en" to skip English rows. It is also passed to s_tables::tableFor
    // and, as a QString, to S::text and CurrentLocale::set.
    const char* code;
    // eachCodeReadsItsOwnTable compares the address this returns with the address from
    // s_tables::tableFor, so it must hand back the same table object on every call.
    const Table& (*table)();
};

// Every interface language with the table it must be served from.
const Language kLanguages[] = {
    {"en", s_tables::table_en}, {"af", s_tables::table_af}, {"ar", s_tables::table_ar}, {"de", s_tables::table_de},
    {"el", s_tables::table_el}, {"es", s_tables::table_es}, {"fa", s_tables::table_fa}, {"fr", s_tables::table_fr},
    {"hi", s_tables::table_hi}, {"id", s_tables::table_id}, {"it", s_tables::table_it}, {"ja", s_tables::table_ja},
    {"ko", s_tables::table_ko}, {"ms", s_tables::table_ms}, {"pt", s_tables::table_pt}, {"ru", s_tables::table_ru},
};

// Adds one data row per language, named by its code and holding its index into kLanguages. With
// withEnglish false the "en" row is skipped, so the 16 entries give 15 rows for the tests that
// measure each translation against English.
void addLanguageRows(bool withEnglish)
{
    // The column name must match QFETCH(int, index) in every test that uses these rows.
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kLanguages)); ++i) {
        // Wrapping the code in QByteArray makes this a content comparison; comparing the raw const
        // char* pointers would not be.
        if (withEnglish || QByteArray(kLanguages[i].code) != "en")
            QTest::newRow(kLanguages[i].code) << i;
    }
}

// Collects a table's keys as QStrings for set arithmetic. A key that appeared twice would collapse
// to one entry here.
QSet<QString> keysOf(const Table& table)
{
    QSet<QString> keys;
    for (const auto& [key, text] : table)
        keys.insert(QString::fromStdString(key));
    return keys;
}

// QSet iteration order is unspecified, so the keys are sorted to give failure messages a stable,
// readable order.
QString sortedList(const QSet<QString>& keys)
{
    QStringList list(keys.begin(), keys.end());
    list.sort();
    return list.join(", ");
}

// Digits of any script ("٢٠", "۲۰", "२०") as ASCII digits, so that a number
// written the way a language writes it still counts as the same number.
QString asciiDigits(QString text)
{
    // Only characters that are digits with a decimal value are rewritten. For example, '۲' has
    // digitValue 2 and becomes '2', so "۲۰" reads as "20". The string is a by-value copy, so the
    // caller's text is untouched.
    for (QChar& c : text) {
        if (c.isDigit() && c.digitValue() >= 0)
            c = QChar(u'0' + c.digitValue());
    }
    return text;
}

// Returns every whole match of re in text, in order of appearance, with duplicates kept. This lets
// the placeholder check compare counts as well as kinds.
QStringList matches(const QRegularExpression& re, const QString& text)
{
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

// What `translation` lacks of the parts of `english` that must survive
// translation unchanged; empty when nothing is lost.
QStringList lostParts(const QString& english, const QString& translation)
{
    // Matches numbered placeholders such as "%1" and braced ones such as "{unit}"; braces nested
    // inside braces are not matched.
    static const QRegularExpression placeholder(R"(%\d+|\{[^{}]*\})");
    // A URL runs up to the next whitespace, so any punctuation stuck to its end counts as part of
    // it and must also appear in the translation.
    static const QRegularExpression address(R"(https?://\S+)");
    // Matches runs of ASCII digits only. The translation has already been through asciiDigits, so
    // "۲۰" there matches "20" in English.
    static const QRegularExpression number(R"(\d+)");
    // Names that are never translated.
    static const QStringList names = {"Corvane", "VIP", "VPN", "TUN", "Google", "Apple"};

    // Lost parts are appended in the order of the checks below. lostPartsAreFound compares the ",
    // "-joined list, so that order is part of the expected output.
    QStringList lost;
    // Only the translation is converted; the English text is searched as it stands.
    const QString translated = asciiDigits(translation);
    // Placeholders are filled in by the code: the same set, none added.
    QStringList want = matches(placeholder, english);
    QStringList have = matches(placeholder, translated);
    // Sorting both lists makes order irrelevant but keeps counts. "%1 of %2" against "%2 von %1"
    // passes, while a placeholder used twice in English must also appear twice in the translation.
    want.sort();
    have.sort();
    if (want != have)
        lost.append(QStringLiteral("placeholders %1 (has %2)").arg(want.join(' '), have.join(' ')));
    // Each URL must appear verbatim in the translation; a translated or shortened link counts as
    // lost.
    for (const QString& url : matches(address, english)) {
        if (!translated.contains(url))
            lost.append(url);
    }
    // Numbers outside placeholders ("8 characters", "20%").
    const QStringList translatedNumbers = matches(number, QString(translated).remove(placeholder));
    // This is a membership test, so one occurrence in the translation covers repeats in English.
    // "at least 8 characters" against "mindestens 6 Zeichen" reports "8".
    for (const QString& n : matches(number, QString(english).remove(placeholder))) {
        if (!translatedNumbers.contains(n))
            lost.append(n);
    }
    // The check is a case-sensitive substring test. "Free VIP" rendered as "Gratis Premium"
    // reports "VIP".
    for (const QString& name : names) {
        if (english.contains(name) && !translated.contains(name))
            lost.append(name);
    }
    // QR is matched without regard to case, so "Share QrCode" is satisfied by "QR-Code teilen".
    if (english.contains(QLatin1String("QR"), Qt::CaseInsensitive) &&
        !translated.contains(QLatin1String("QR"), Qt::CaseInsensitive))
        lost.append(QStringLiteral("QR"));
    // A sign such as the one in "+3 days" must stay at the same end of the text. "3 Tage" reports
    // "leading +".
    if (english.startsWith(u'+') && !translated.startsWith(u'+'))
        lost.append(QStringLiteral("leading +"));
    if (english.endsWith(u'+') && !translated.endsWith(u'+'))
        lost.append(QStringLiteral("trailing +"));
    // A label ending in a colon is followed by its value.
    if (english.endsWith(u':') && !translated.endsWith(u':') && !translated.endsWith(u'\uFF1A'))
        lost.append(QStringLiteral("final colon"));
    // A question (a confirmation, say) stays one; Greek writes ";", Arabic and
    // Persian "؟".
    static const QRegularExpression questionMark(QStringLiteral("[?\uFF1F\u061F;\u037E]$"));
    // The pattern is anchored at the end, so the translation must end in a question mark of some
    // script. Only a final '?' in English triggers the check, so a question inside a sentence ("No
    // account? Sign up.") may be dropped.
    if (english.endsWith(u'?') && !translated.contains(questionMark))
        lost.append(QStringLiteral("question mark"));
    // An empty list means the translation keeps everything checked.
    return lost;
}

} // namespace

// Test functions share process-wide locale state through CurrentLocale. Some set it, and cleanup
// restores English after each one.
class TstCatalogueTables : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after every test function, so a locale set by one test never leaks into
    // the next.
    void cleanup() { CurrentLocale::set(QStringLiteral("en")); }

    // English is left out because comparing its keys with themselves proves nothing.
    void holdsExactlyTheEnglishKeys_data() { addLanguageRows(false); }
    void holdsExactlyTheEnglishKeys()
    {
        QFETCH(int, index);
        const QSet<QString> english = keysOf(s_tables::table_en());
        const QSet<QString> translated = keysOf(kLanguages[index].table());
        // Both differences are needed: a missing key would fall back to English at run time, and
        // an extra key is never asked for.
        const QSet<QString> missing = english - translated;
        const QSet<QString> extra = translated - english;
        QVERIFY2(missing.isEmpty(), qPrintable("missing: " + sortedList(missing)));
        QVERIFY2(extra.isEmpty(), qPrintable("not in English: " + sortedList(extra)));
    }

    // English is included here, since its own texts must meet the same rules.
    void textsAreNonEmptyUtf8_data() { addLanguageRows(true); }
    void textsAreNonEmptyUtf8()
    {
        QFETCH(int, index);
        QStringList bad;
        for (const auto& [key, text] : kLanguages[index].table()) {
            // A fresh decoder for each text keeps an error from one entry from marking the next.
            QStringDecoder decode(QStringDecoder::Utf8);
            // A null pointer is replaced by an empty view so the decoder gets valid input; the
            // null itself is still reported by the !text test.
            const QString decoded = decode(QByteArrayView(text ? text : ""));
            // Flags a null pointer, blank or whitespace-only text, invalid UTF-8, and text with
            // leading or trailing whitespace (decoded differs from its trimmed form).
            if (!text || decoded.trimmed().isEmpty() || decode.hasError() || decoded != decoded.trimmed())
                bad.append(QString::fromStdString(key));
        }
        QVERIFY2(bad.isEmpty(), qPrintable("empty, badly encoded or padded: " + bad.join(", ")));
    }

    void translationsKeepWhatMustNotChange_data() { addLanguageRows(false); }
    void translationsKeepWhatMustNotChange()
    {
        QFETCH(int, index);
        const Table& table = kLanguages[index].table();
        QStringList faults;
        // Walks the English keys so every translated text is checked against its source. Keys
        // present only in the translation are left to the key test.
        for (const auto& [key, english] : s_tables::table_en()) {
            auto it = table.find(key);
            if (it == table.end())
                continue; // reported by holdsExactlyTheEnglishKeys
            // Both sides are decoded from UTF-8 before comparison, so non-Latin text is compared
            // as characters, not bytes.
            const QStringList lost = lostParts(QString::fromUtf8(english), QString::fromUtf8(it->second));
            if (!lost.isEmpty())
                faults.append(QString::fromStdString(key) + ": " + lost.join(", "));
        }
        // Prints one line per faulty key, in the form "key: part, part", so all faults of a
        // language appear in one run.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    // Guards the checker above against passing everything.
    void lostPartsAreFound_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QString>("lost");
        // clang-format off
        QTest::newRow("same text") << "Wait %1 {unit} at https://a.example/x" << "Wait %1 {unit} at https://a.example/x" << "";
        QTest::newRow("placeholder dropped") << "%1 left" << "left" << "placeholders %1 (has )";
        QTest::newRow("placeholder added") << "left" << "%1 left" << "placeholders  (has %1)";
        // Placeholder order may change between languages; only the set matters.
        QTest::newRow("placeholders reordered") << "%1 of %2" << "%2 von %1" << "";
        QTest::newRow("named placeholder renamed") << "{count} days" << "{anzahl} Tage" << "placeholders {count} (has {anzahl})";
        QTest::newRow("address lost") << "See https://a.example/help" << "Siehe Hilfe" << "https://a.example/help";
        QTest::newRow("number changed") << "at least 8 characters" << "mindestens 6 Zeichen" << "8";
        // The Persian digits "۲۰" become "20" before the number check, so the row passes.
        QTest::newRow("number in Persian digits") << "a 20% bonus" << QString::fromUtf8("۲۰٪ پاداش") << "";
        QTest::newRow("name translated") << "Free VIP" << "Gratis Premium" << "VIP";
        QTest::newRow("QR in other case") << "Share QrCode" << "QR-Code teilen" << "";
        QTest::newRow("leading plus lost") << "+3 days" << "3 Tage" << "leading +";
        QTest::newRow("final colon lost") << "Download:" << "Download" << "final colon";
        QTest::newRow("full-width colon") << "Download:" << QString::fromUtf8("ダウンロード：") << "";
        QTest::newRow("question lost") << "Sure?" << "Sicher." << "question mark";
        // The question mark is inside the English text, not at its end, so dropping it is allowed.
        QTest::newRow("question inside may go") << "No account? Sign up." << "Jetzt registrieren." << "";
        QTest::newRow("Greek question") << "Sure?" << QString::fromUtf8("Σίγουρα;") << "";
        QTest::newRow("Arabic question") << "Sure?" << QString::fromUtf8("متأكد؟") << "";
        // clang-format on
    }
    void lostPartsAreFound()
    {
        QFETCH(QString, english);
        QFETCH(QString, translation);
        QFETCH(QString, lost);
        // lostParts is joined exactly as the expected column is written, so the order of checks
        // matters.
        QCOMPARE(lostParts(english, translation).join(", "), lost);
    }

    // English is included, so the "en" code must also read its own table.
    void eachCodeReadsItsOwnTable_data() { addLanguageRows(true); }
    void eachCodeReadsItsOwnTable()
    {
        QFETCH(int, index);
        const Language& language = kLanguages[index];
        const QString code = QString::fromLatin1(language.code);
        // Both sides are addresses, so the lookup must return the very table behind the accessor,
        // not an equal copy.
        QCOMPARE(s_tables::tableFor(language.code), &language.table());
        // With the current locale set, S::text without a code must read the same table as with the
        // code given.
        CurrentLocale::set(code);
        for (const auto& [key, text] : language.table()) {
            QCOMPARE(S::text(key, code), QString::fromUtf8(text));
            QCOMPARE(S::text(key), QString::fromUtf8(text));
        }
    }

    // The three rows are a well-formed but unknown code, an empty code, and a language's own name
    // instead of its code.
    void unknownLanguageReadsEnglish_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown code") << "xx";
        QTest::newRow("empty code") << "";
        QTest::newRow("language name") << "Nederlands";
    }
    void unknownLanguageReadsEnglish()
    {
        QFETCH(QString, code);
        // None of these codes has a table, yet S::text below still returns English for every key.
        QVERIFY(s_tables::tableFor(code.toStdString()) == nullptr);
        for (const auto& [key, text] : s_tables::table_en())
            QCOMPARE(S::text(key, code), QString::fromUtf8(text));
    }

    // s_tables::find looks in the given table first, then in English. It returns nullptr only when
    // neither has the key.
    void missingKeyReadsEnglish()
    {
        const Table& english = s_tables::table_en();
        // This one-key table stands in for a translation that lacks most keys.
        const Table partial = {{"close", "Schließen"}};
        QCOMPARE(QString::fromUtf8(s_tables::find(&partial, "close")), QString::fromUtf8("Schließen"));
        QCOMPARE(s_tables::find(&partial, "settings"), english.at("settings"));
        // A null table goes straight to English.
        QCOMPARE(s_tables::find(nullptr, "settings"), english.at("settings"));
        // When even English lacks the key, find returns nullptr; S::text then shows the key
        // itself.
        QVERIFY(s_tables::find(&partial, "noSuchKey") == nullptr);
    }

    // An unknown key reads as itself under a known code, an unknown code, and the current locale
    // alike.
    void keyUnknownToEnglishReadsAsItself()
    {
        QCOMPARE(S::text("noSuchKey", QStringLiteral("de")), QStringLiteral("noSuchKey"));
        QCOMPARE(S::text("noSuchKey", QStringLiteral("xx")), QStringLiteral("noSuchKey"));
        CurrentLocale::set(QStringLiteral("fa"));
        QCOMPARE(S::text("noSuchKey"), QStringLiteral("noSuchKey"));
    }

    // The one digits rule: Latin digits in every language, so a text never
    // writes a figure in another script than the dates and numbers beside it.
    void textsWriteLatinDigits_data() { addLanguageRows(true); }
    // Any character that is a digit outside '0'..'9' marks the key as bad, whatever its script.
    void textsWriteLatinDigits()
    {
        QFETCH(int, index);
        QStringList bad;
        for (const auto& [key, text] : kLanguages[index].table()) {
            const QString decoded = QString::fromUtf8(text);
            for (QChar c : decoded) {
                if (c.isDigit() && (c < u'0' || c > u'9')) {
                    bad.append(QString::fromStdString(key));
                    // The loop stops at the first bad digit so each key is listed once.
                    break;
                }
            }
        }
        QVERIFY2(bad.isEmpty(), qPrintable("digits of another script: " + bad.join(", ")));
    }

    // The expiry line's date and time in each language's own order, in
    // Latin digits.
    void datesFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("en") << "en" << "3/7/2024 14:05";
        QTest::newRow("de") << "de" << "7.3.2024 14:05";
        QTest::newRow("ja") << "ja" << "2024/3/7 14:05";
        // The Arabic form puts a right-to-left mark after the day and after the month, and still
        // writes Latin digits.
        QTest::newRow("ar") << "ar" << QString::fromUtf8("7\u200f/3\u200f/2024 14:05");
        // Persian dates are in the Persian calendar, as the language writes them.
        QTest::newRow("fa") << "fa" << QString::fromUtf8("1402/12/17 14:05");
        QTest::newRow("hi") << "hi" << "7/3/2024 14:05";
        // An unknown code falls back to English order, month before day.
        QTest::newRow("unknown") << "xx-nonsense" << "3/7/2024 14:05";
        // clang-format on
    }
    void datesFollowTheLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        // The instant is built from local wall-clock time. The expected 14:05 therefore holds only
        // if yMdHm also formats in local time.
        const qint64 ms = QDateTime(QDate(2024, 3, 7), QTime(14, 5)).toMSecsSinceEpoch(); // local time, as shown
        QCOMPARE(date_format::yMdHm(ms, code), expected);
    }

    // Speeds and the bonus: the language's decimal separator, Latin digits.
    void numbersFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("bonus");
        QTest::addColumn<QString>("whole");
        // clang-format off
        QTest::newRow("en") << "en" << "1234.5" << "0.1" << "12345";
        QTest::newRow("de") << "de" << "1234,5" << "0,1" << "12345";
        QTest::newRow("ar") << "ar" << "1234.5" << "0.1" << "12345";
        QTest::newRow("fa") << "fa" << "1234.5" << "0.1" << "12345";
        QTest::newRow("ru") << "ru" << "1234,5" << "0,1" << "12345";
        // clang-format on
    }
    void numbersFollowTheLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, speed);
        QFETCH(QString, bonus);
        QFETCH(QString, whole);
        // fixed rounds to the given number of decimals and uses the language's decimal separator.
        QCOMPARE(number_format::fixed(1234.46, 1, code), speed);
        QCOMPARE(number_format::atLeastOneDecimal(0.1, code), bonus);
        QCOMPARE(number_format::whole(12345, code), whole);
        // A whole value still gets one decimal: 3 gives "3.0".
        QCOMPARE(number_format::atLeastOneDecimal(3, QStringLiteral("en")), QStringLiteral("3.0"));
    }

    // The screens' catalogue makes one property per key from this list.
    void keysAreTheEnglishKeys()
    {
        const QStringList keys = S::keys();
        // The key list must hold exactly the English keys.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()), keysOf(s_tables::table_en()));
        // The size check catches a key listed twice in S::keys(), which the set comparison above
        // would hide.
        QCOMPARE(keys.size(), qsizetype(s_tables::table_en().size()));
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
CORVANE_TEST_MAIN(TstCatalogueTables)
#include "tst_catalogue_tables.moc"
