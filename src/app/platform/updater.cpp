/*
 * Holds one process-wide updater, made by the platform factory on first use and swapped by
 * setCurrent, plus the log-only and recording updaters.
 */
#include "platform/updater.h"

#include "common/app_logger.h"
#include "platform/platform_backends.h"

namespace {

std::unique_ptr<Updater>& slot()
{
    static std::unique_ptr<Updater> updater = makePlatformUpdater();
    return updater;
}

} // namespace

Updater& Updater::current()
{
    return *slot();
}

void Updater::setCurrent(std::unique_ptr<Updater> updater)
{
    slot() = updater ? std::move(updater) : makePlatformUpdater();
}

QCoro::Task<void> LogOnlyUpdater::setFeedUrl(QString url)
{
    // Kept only for the log line of checkForUpdates; the task completes at once.
    m_feed = std::move(url);
    co_return;
}

void LogOnlyUpdater::checkForUpdates()
{
    AppLogger::ui(QStringLiteral("update check requested; no software updater on this system (feed %1)").arg(m_feed));
}

QCoro::Task<void> RecordingUpdater::setFeedUrl(QString url)
{
    calls << QStringLiteral("feed:") + url;
    co_return;
}
