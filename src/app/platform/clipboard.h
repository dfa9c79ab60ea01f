// The system clipboard (plain text).
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
    virtual QString text() = 0;

    static Clipboard& current();
    static void setCurrent(std::unique_ptr<Clipboard> clipboard);
};

// The desktop clipboard; without a GUI application (tests, headless runs)
// it keeps the text in memory.
class DesktopClipboard final : public Clipboard
{
public:
    void setText(const QString& text) override;
    QString text() override;

private:
    QString m_fallback;
};

// Test double: every text copied, newest last.
class RecordingClipboard final : public Clipboard
{
public:
    QStringList copied;
    void setText(const QString& text) override { copied << text; }
    QString text() override { return copied.isEmpty() ? QString() : copied.last(); }
};
