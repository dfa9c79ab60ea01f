// What the messages page asks C++ for: which messages carry a link, the
// address "Learn More" opens, and marking a message read.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class MessageSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
public:
    static constexpr int kLinkType = 2;

    explicit MessageSupport(QObject* parent = nullptr);

    // A message of type 2 has a link and a "Learn More" button.
    Q_INVOKABLE static bool hasLink(int type) { return type == kLinkType; }

    // The address of a message's link: on the product web site's https
    // origin, its "token" query parameter is set to `token` (the other
    // parameters kept); any other address is returned unchanged, so the
    // sign-in token never leaves for another site, another service on the
    // product's host, or in the clear.
    static QString learnMoreAddress(const QString& url, const QString& webSite, const QString& token);
    // https, the web site's host, and the default port on both sides.
    static bool isProductOrigin(const QUrl& address, const QUrl& webSite);

    // The message was opened: marks it read at once (0 is no message).
    Q_INVOKABLE void opened(qint64 messageId);
    // "Learn More": opens the message's link in the default browser.
    Q_INVOKABLE void learnMore(const QString& url);
};
