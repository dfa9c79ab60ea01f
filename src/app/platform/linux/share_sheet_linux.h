// Sharing on a Linux desktop: the file is shown, selected, in the file
// manager (the freedesktop FileManager1 interface over the session bus);
// where no file manager answers, its folder is opened instead.
#pragma once

#include "platform/share_sheet.h"

class QProcessRunner;

class FileManagerShareSheet final : public ShareSheet
{
public:
    FileManagerShareSheet();
    ~FileManagerShareSheet() override;

    void shareFile(const QString& path, QWindow* window, const QRect& anchor) override;

    // The dbus-send arguments that ask the file manager to show `path`.
    static QStringList showItemsArguments(const QString& path);

private:
    std::shared_ptr<QProcessRunner> m_runner;
};
