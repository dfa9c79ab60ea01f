#include "platform/linux/share_sheet_linux.h"

#include "common/app_logger.h"
#include "platform/process_runner.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>

namespace {

// A file manager that is not running is started by the bus first.
constexpr std::chrono::milliseconds kShowItemsTimeout{5000};

void openFolderOf(const QString& path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        AppLogger::ui(QStringLiteral("could not show the shared file's folder"), AppLogLevel::warn);
}

} // namespace

FileManagerShareSheet::FileManagerShareSheet()
    : m_runner(std::make_shared<QProcessRunner>())
{
}

FileManagerShareSheet::~FileManagerShareSheet() = default;

QStringList FileManagerShareSheet::showItemsArguments(const QString& path)
{
    // dbus-send splits array items at commas: every character but the
    // unreserved ones and '/' is percent-encoded, which also makes a valid URI.
    const QString uri = QStringLiteral("file://") +
                        QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/"));
    return {QStringLiteral("--session"),
            QStringLiteral("--print-reply"),
            QStringLiteral("--reply-timeout=%1").arg(kShowItemsTimeout.count()),
            QStringLiteral("--dest=org.freedesktop.FileManager1"),
            QStringLiteral("--type=method_call"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
            QStringLiteral("array:string:") + uri,
            QStringLiteral("string:")};
}

void FileManagerShareSheet::shareFile(const QString& path, QWindow*, const QRect&)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (tool.isEmpty()) {
        openFolderOf(path);
        return;
    }
    // The runner is shared with the task so a late answer finds it alive.
    [](std::shared_ptr<QProcessRunner> runner, QString tool, QString path) -> QCoro::Task<void> {
        bool shown = false;
        try {
            const ProcessResult result = co_await runner->run(
                ProcessRequest{tool, showItemsArguments(path), kShowItemsTimeout + std::chrono::seconds(1), true});
            shown = !result.crashed && result.exitCode == 0;
        } catch (const std::exception& e) {
            AppLogger::ui(QStringLiteral("file manager request failed: ") + QString::fromUtf8(e.what()),
                          AppLogLevel::warn);
        }
        if (!shown)
            openFolderOf(path);
    }(m_runner, tool, path);
}
