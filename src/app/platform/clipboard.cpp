/*
 * Keeps one process-wide Clipboard back-end, made by the platform factory on first use and
 * replaceable through setCurrent. DesktopClipboard sends text to Qt's system clipboard when a
 * QGuiApplication exists, and otherwise keeps it in a member.
 */
#include "platform/clipboard.h"

#include "platform/platform_backends.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

std::unique_ptr<Clipboard>& slot()
{
    static std::unique_ptr<Clipboard> clipboard = makePlatformClipboard();
    return clipboard;
}

QClipboard* systemClipboard()
{
    // qobject_cast yields null when there is no application or only a QCoreApplication, so
    // QGuiApplication::clipboard() is never reached in those runs.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

Clipboard& Clipboard::current()
{
    return *slot();
}

void Clipboard::setCurrent(std::unique_ptr<Clipboard> clipboard)
{
    // Passing null puts a fresh platform back-end back in place.
    slot() = clipboard ? std::move(clipboard) : makePlatformClipboard();
}

void DesktopClipboard::setText(const QString& text)
{
    if (QClipboard* c = systemClipboard())
        c->setText(text);
    else
        m_fallback = text;
}

QString DesktopClipboard::text()
{
    if (QClipboard* c = systemClipboard())
        return c->text();
    return m_fallback;
}
