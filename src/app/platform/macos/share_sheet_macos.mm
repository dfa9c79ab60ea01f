#include "platform/macos/share_sheet_macos.h"

#include "common/app_logger.h"

#include <QFileInfo>
#include <QWindow>

#import <AppKit/AppKit.h>

void SharingServiceSheet::shareFile(const QString& path, QWindow* window, const QRect& anchor)
{
    if (!window || !QFileInfo(path).isFile()) {
        AppLogger::ui(QStringLiteral("share sheet: no window or no file to share"), AppLogLevel::warn);
        return;
    }
    @autoreleasepool {
        // A Qt window's id on macOS is its NSView.
        NSView* view = reinterpret_cast<NSView*>(window->winId());
        if (!view) {
            AppLogger::ui(QStringLiteral("share sheet: the window has no view"), AppLogLevel::warn);
            return;
        }
        NSURL* url = [NSURL fileURLWithPath:path.toNSString()];
        NSSharingServicePicker* picker = [[NSSharingServicePicker alloc] initWithItems:@[ url ]];
        // Qt's rectangles run top-down; a view that is not flipped counts
        // from its bottom edge.
        NSRect rect = NSMakeRect(anchor.x(), anchor.y(), anchor.width(), anchor.height());
        if (![view isFlipped])
            rect.origin.y = NSHeight(view.bounds) - anchor.y() - anchor.height();
        [picker showRelativeToRect:rect ofView:view preferredEdge:NSRectEdgeMinY];
#if !__has_feature(objc_arc)
        [picker autorelease];
#endif
    }
}
