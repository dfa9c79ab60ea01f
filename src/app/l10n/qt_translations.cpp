/*
 * Swaps Qt's own translator for the requested language. The installed one is kept in a static so
 * the next call removes it first.
 */
#include "l10n/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

bool QtTranslations::apply(const QString& languageCode)
{
    static std::unique_ptr<QTranslator> installed;
    if (!QCoreApplication::instance())
        return false;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    // By the locale's UI languages, so "pt" finds qt_pt_BR as well as qt_pt.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // English needs no translator. Like a language with no Qt file, it leaves none installed and
    // returns false.
    if (languageCode == QLatin1String("en") ||
        !translator->load(QLocale(languageCode), QStringLiteral("qt"), QStringLiteral("_"), dir))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}
