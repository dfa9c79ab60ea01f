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
    current() = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
}
