// Offering a file to the platform's sharing: the share sheet on macOS; on
// Linux, which has no such sheet, the file is shown in the file manager so
// the user can pass it on from there.
#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <memory>

class QWindow;

class ShareSheet
{
public:
    virtual ~ShareSheet() = default;
    // Offers the file at `path`. `anchor` (logical pixels of `window`) is
    // the area a sheet points at; back-ends without a sheet ignore both.
    // Failures are logged, never shown: the file is written either way.
    virtual void shareFile(const QString& path, QWindow* window, const QRect& anchor) = 0;

    static ShareSheet& current();
    static void setCurrent(std::unique_ptr<ShareSheet> sheet);
};

// Test double: every file offered, with the anchor it was offered at.
class RecordingShareSheet final : public ShareSheet
{
public:
    struct Offer
    {
        QString path;
        QRect anchor;
    };
    QList<Offer> offers;
    void shareFile(const QString& path, QWindow*, const QRect& anchor) override { offers << Offer{path, anchor}; }
};
