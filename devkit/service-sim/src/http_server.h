// A small HTTP/1.1 server on 127.0.0.1: Content-Length bodies up to 16 MiB,
// keep-alive, one request at a time per connection, 400 for anything it
// cannot read. Answers may be held back (delayMs) without blocking others.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
    bool hasHeader(const QByteArray& lowerName) const { return headers.contains(lowerName); }
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    int delayMs = 0; // hold the answer back this long

    static HttpResponse text(int status, const QByteArray& body, const QByteArray& type = "text/plain; charset=utf-8")
    {
        return HttpResponse{status, type, body, 0};
    }
};

class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    static constexpr qsizetype kMaxBody = 16 * 1024 * 1024;
    static constexpr qsizetype kMaxHead = 64 * 1024;
    static constexpr int kIdleMs = 120'000;

    explicit HttpServer(Handler handler, QObject* parent = nullptr);

    // Binds 127.0.0.1:`port` (0: any free port).
    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
};
