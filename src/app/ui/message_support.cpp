/*
 * Backs the messages page. It checks whether a message link points to the product site, adds the
 * sign-in token to such links before handing them to the platform browser, and reports opened
 * messages to the user controller.
 */
#include "ui/message_support.h"

#include "common/app_config.h"
#include "common/service_locator.h"
#include "controller/user_controller.h"
#include "model/global_data.h"
#include "platform/browser.h"

#include <QUrl>
#include <QUrlQuery>

#include <utility>

MessageSupport::MessageSupport(QObject* parent)
    : QObject(parent)
{
}

bool MessageSupport::isProductOrigin(const QUrl& address, const QUrl& webSite)
{
    constexpr int kHttpsPort = 443;
    const auto isHttps = [](const QUrl& u) { return u.scheme().compare(u"https", Qt::CaseInsensitive) == 0; };
    return address.isValid() && webSite.isValid() && !webSite.host().isEmpty() && isHttps(address) &&
           isHttps(webSite) && address.host().compare(webSite.host(), Qt::CaseInsensitive) == 0 &&
           address.port(kHttpsPort) == kHttpsPort && webSite.port(kHttpsPort) == kHttpsPort;
}

QString MessageSupport::learnMoreAddress(const QString& url, const QString& webSite, const QString& token)
{
    // In strict mode a malformed address becomes invalid and is returned as it was given.
    QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!isProductOrigin(address, QUrl(webSite)))
        return url;
    // The token takes the place of the first "token" parameter (later ones
    // go), or comes last; every other parameter stays as it was.
    const QString key = QStringLiteral("token");
    // The token is percent-encoded here because the query items below are handled in their fully
    // encoded form.
    const QString value = QString::fromLatin1(QUrl::toPercentEncoding(token));
    QList<QPair<QString, QString>> items;
    bool placed = false;
    for (const auto& item : QUrlQuery(address).queryItems(QUrl::FullyEncoded)) {
        if (item.first != key)
            items << item;
        else if (!std::exchange(placed, true))
            items << qMakePair(key, value);
    }
    if (!placed)
        items << qMakePair(key, value);
    QUrlQuery query;
    query.setQueryItems(items);
    address.setQuery(query);
    return address.toString(QUrl::FullyEncoded);
}

void MessageSupport::opened(qint64 messageId)
{
    // If no user controller is registered, nothing is marked read.
    if (auto* users = ServiceLocator::find<UserController>())
        users->read(messageId);
}

void MessageSupport::learnMore(const QString& url)
{
    const QString address =
        learnMoreAddress(url, AppConfig::get().webSite, GlobalData::appData().token.value_or(QString()));
    Browser::current().openWebAddress(address);
}
