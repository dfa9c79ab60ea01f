/*
 * Exposes each catalogue key as a property holding its text in the current language, and refills
 * every value on each language change; C++ and QML share the one instance.
 */
#include "ui/catalogue.h"

#include "l10n/current_locale.h"
#include "l10n/s.h"

#include <QJSEngine>

SCatalogue::SCatalogue()
    : QQmlPropertyMap(this, nullptr)
{
    reload();
    connect(&CurrentLocale::notifier(), &LanguageNotifier::changed, this, [this] {
        reload();
        // Emitted after the refill, so bindings on currentLanguage and rightToLeft see the new
        // language together with the new texts.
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
    // Keeps the QML engine from deleting this process-wide instance.
    QJSEngine::setObjectOwnership(catalogue, QJSEngine::CppOwnership);
    return catalogue;
}

QString SCatalogue::language() const
{
    return CurrentLocale::get();
}

bool SCatalogue::rightToLeft() const
{
    return CurrentLocale::rightToLeft();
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
