// Finding and pressing items of a Qt Quick window by object name, through
// the visual tree (where Loaders, Repeaters and StackViews hang what they make).
#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace corvane_test {

// The first item of that name; with `visibleOnly`, the first visible one
// (views keep hidden instances of delegates around for reuse, same name).
inline QQuickItem* findItem(QQuickItem* from, QLatin1String name, bool visibleOnly = false)
{
    if (!from || (visibleOnly && !from->isVisible()))
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findItem(child, name, visibleOnly))
            return found;
    }
    return nullptr;
}

inline QQuickItem* findVisibleItem(QQuickItem* from, QLatin1String name)
{
    return findItem(from, name, true);
}

inline QQuickItem* findItem(QQuickWindow* window, const char* name)
{
    return window ? findItem(window->contentItem(), QLatin1String(name)) : nullptr;
}

// A left click in the middle of `item` (or at `offset` inside it).
inline void click(QQuickWindow* window, QQuickItem* item, QPointF offset = {-1, -1})
{
    if (!item) {
        QTest::qFail("the item to click is not there", __FILE__, __LINE__);
        return;
    }
    if (offset.x() < 0)
        offset = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(offset).toPoint());
}

} // namespace corvane_test
