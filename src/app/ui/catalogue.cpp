#include "ui/catalogue.h"

#include "l10n/current_locale.h"
#include "l10n/s.h"

#include <QJSEngine>

SCatalogue::SCatalogue()
    : QQmlPropertyMap(this, nullptr)
{
    reload();
    CurrentLocale::setChangeHook([this] {
        reload();
        emit languageChanged();
    });
}

SCatalogue& SCatalogue::instance()
{
    static SCatalogue* catalogue = new SCatalogue(); // lives until the process ends
    return *catalogue;
}

SCatalogue* SCatalogue::create(QQmlEngine*, QJSEngine*)
{
    SCatalogue* catalogue = &instance();
    QJSEngine::setObjectOwnership(catalogue, QJSEngine::CppOwnership);
    return catalogue;
}

QString SCatalogue::language() const
{
    return CurrentLocale::get();
}

bool SCatalogue::rightToLeft() const
{
    const QString code = language();
    return code == QLatin1String("ar") || code == QLatin1String("fa");
}

QString SCatalogue::text(const QString& key) const
{
    return S::text(key.toStdString());
}

void SCatalogue::reload()
{
    for (const QString& key : S::keys())
        insert(key, S::text(key.toStdString()));
}
