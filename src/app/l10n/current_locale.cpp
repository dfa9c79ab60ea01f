#include "l10n/current_locale.h"

namespace {
QString& current()
{
    static QString code = QStringLiteral("en");
    return code;
}
std::function<void()>& hook()
{
    static std::function<void()> h;
    return h;
}
} // namespace

QString CurrentLocale::get()
{
    return current();
}

void CurrentLocale::set(const QString& languageCode)
{
    const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    if (code == current())
        return;
    current() = code;
    if (hook())
        hook()();
}

void CurrentLocale::setChangeHook(std::function<void()> h)
{
    hook() = std::move(h);
}
