// Opening an address in the user's default browser. Addresses come from the
// service, so only web addresses are ever handed to the system: a "file:" or
// custom-scheme address could start a local program.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class Browser
{
public:
    virtual ~Browser() = default;

    // Opens `address` when it is an http(s) address with a host; anything
    // else is refused (logged) and false returned.
    bool openWebAddress(const QString& address);
    static bool isWebAddress(const QUrl& url);

    static Browser& current();
    static void setCurrent(std::unique_ptr<Browser> browser);

protected:
    virtual bool open(const QUrl& url) = 0;
};

class DesktopBrowser final : public Browser
{
protected:
    bool open(const QUrl& url) override;
};

// Test double: remembers what it was asked to open.
class RecordingBrowser final : public Browser
{
public:
    QList<QUrl> opened;

protected:
    bool open(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};
