/*
 * Keeps one process-wide Browser, which makePlatformBrowser builds on first use. setCurrent swaps
 * it, for example for a RecordingBrowser in tests. openWebAddress validates the address first and
 * only then calls the virtual open.
 */
#include "platform/browser.h"

#include "common/app_logger.h"
#include "platform/platform_backends.h"

#include <QDesktopServices>

namespace {

std::unique_ptr<Browser>& slot()
{
    static std::unique_ptr<Browser> browser = makePlatformBrowser();
    return browser;
}

} // namespace

Browser& Browser::current()
{
    return *slot();
}

void Browser::setCurrent(std::unique_ptr<Browser> browser)
{
    // Passing null restores the platform browser instead of leaving the slot empty.
    slot() = browser ? std::move(browser) : makePlatformBrowser();
}

bool Browser::isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty();
}

bool Browser::openWebAddress(const QString& address)
{
    // Surrounding whitespace is dropped, and StrictMode makes a malformed address invalid rather
    // than repaired.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!isWebAddress(url)) {
        // Only the scheme: the rest may carry a web token.
        AppLogger::ui(QStringLiteral("refused to open a non-web address (scheme \"%1\")").arg(url.scheme()),
                      AppLogLevel::warn);
        return false;
    }
    return open(url);
}

bool DesktopBrowser::open(const QUrl& url)
{
    // Returns QDesktopServices' answer, that is, whether the system accepted the URL.
    return QDesktopServices::openUrl(url);
}
