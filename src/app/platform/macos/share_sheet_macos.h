// Sharing on macOS: the system share sheet (NSSharingServicePicker),
// pointing at an area of the window.
#pragma once

#include "platform/share_sheet.h"

class SharingServiceSheet final : public ShareSheet
{
public:
    void shareFile(const QString& path, QWindow* window, const QRect& anchor) override;
};
