#include "ui/catalogue.h"

#include "l10n/current_locale.h"
#include "l10n/s.h"

SCatalogue::SCatalogue(QObject* parent)
    : QQmlPropertyMap(this, parent)
{
    reload();
    CurrentLocale::setChangeHook([this] {
        reload();
        emit languageChanged();
    });
}

SCatalogue::~SCatalogue()
{
    CurrentLocale::setChangeHook({});
}

SCatalogue* SCatalogue::create(QQmlEngine*, QJSEngine*)
{
    // One per engine; the engine owns it.
    return new SCatalogue();
}

QString SCatalogue::language() const
{
    return CurrentLocale::get();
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
