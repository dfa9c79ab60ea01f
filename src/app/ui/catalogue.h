// The message catalogue as the screens read it: one property per key
// (`S.close`, `S.expired` …) holding the text in the current interface
// language. A change of language rewrites every value, so each binding that
// reads one is evaluated again and every visible text follows at once.
#pragma once

#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class SCatalogue : public QQmlPropertyMap
{
    Q_OBJECT
    QML_NAMED_ELEMENT(S)
    QML_SINGLETON
    // Not "language": that is a key of the catalogue (the settings row).
    Q_PROPERTY(QString currentLanguage READ language NOTIFY languageChanged)
    // Arabic and Persian read from the right (the window is mirrored as a
    // whole, see CorvApp); for the few drawings that must not follow it.
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
public:
    // One for the process: it is the one listener of language changes.
    static SCatalogue& instance();
    static SCatalogue* create(QQmlEngine*, QJSEngine*);

    QString language() const;
    bool rightToLeft() const;
    // The text of a key that is not a valid property name.
    Q_INVOKABLE QString text(const QString& key) const;

signals:
    void languageChanged();

private:
    SCatalogue();
    void reload();
};
