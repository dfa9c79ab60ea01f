/*
 * Holds the interface language in a function-local static, starting as "en", and announces each
 * change through one process-wide notifier.
 */
#include "l10n/current_locale.h"

namespace {
QString& current()
{
    static QString code = QStringLiteral("en");
    return code;
}
} // namespace

QString CurrentLocale::get()
{
    return current();
}

void CurrentLocale::set(const QString& languageCode)
{
    // An empty code means English; setting the code already in effect emits nothing.
    const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    if (code == current())
        return;
    current() = code;
    emit notifier().changed();
}

bool CurrentLocale::rightToLeft()
{
    return current() == QLatin1String("ar") || current() == QLatin1String("fa");
}

LanguageNotifier& CurrentLocale::notifier()
{
    static LanguageNotifier* n = new LanguageNotifier(); // lives as long as the process
    return *n;
}
