/*
 * Serves HTTP on loopback. HttpServer accepts sockets and gives each one an HttpConnection, which
 * buffers bytes, parses one request at a time, calls the shared handler and writes the answer. A
 * connection owns its socket and deletes itself on disconnect, and an idle timer aborts a socket
 * that stays quiet for kIdleMs. While a delayed answer is pending, m_busy holds back parsing, so
 * answers go out in request order. Requests the parser refuses get a JSON error, and the
 * connection is closed.
 */
#include "http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace {

// Codes not listed get the generic phrase "Status", so a 418 answer starts with "HTTP/1.1 418
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray errorBody(int status, const QByteArray& msg)
{
    // msg is spliced into the JSON string without escaping. Every caller shown passes fixed text
    // without quotes or backslashes.
    return "{\"code\":" + QByteArray::number(status) + ",\"msg\":\"" + msg + "\",\"data\":null}";
}

// One client connection: reads requests one after another and answers them
// in order.
class HttpConnection : public QObject
{
public:
    HttpConnection(QTcpSocket* socket, const HttpServer::Handler& handler, QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_handler(handler)
    {
        // Reparenting makes the socket die together with this connection.
        m_socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(HttpServer::kIdleMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onData);
        // Deleting the connection on disconnect also deletes its child socket.
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_idle.start();
        // Reads once at once, because bytes may have arrived before readyRead was connected.
        onData();
    }

private:
    void onData()
    {
        if (m_closing)
            return;
        m_buffer += m_socket->readAll();
        // The timer restarts on every arrival, so only 120 seconds of silence aborts the socket.
        m_idle.start();
        // While an answer is being delayed, new bytes only pile up in the buffer, and send later
        // schedules the next parse.
        if (!m_busy)
            processNext();
    }

    void processNext()
    {
        // Until the blank line ending the head arrives, the code waits. If the buffer already
        // holds more than kMaxHead (64 KiB) by then, it answers 431.
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_buffer.size() > HttpServer::kMaxHead)
                return refuse(431, "request head too large");
            return;
        }
        if (headEnd > HttpServer::kMaxHead)
            return refuse(431, "request head too large");

        HttpRequest req;
        req.peer = m_socket->peerAddress();
        // Lines are split on '\n' alone. The start line is trimmed, and each header line has its
        // trailing '\r' removed below.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> startLine = lines.value(0).trimmed().split(' ');
        if (startLine.size() != 3 || startLine[0].isEmpty() || !startLine[1].startsWith('/'))
            return refuse(400, "malformed request line");
        const QByteArray version = startLine[2];
        if (version != "HTTP/1.1" && version != "HTTP/1.0")
            return refuse(400, "unsupported HTTP version");
        req.method = startLine[0];
        req.target = startLine[1];
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return refuse(400, "malformed header line");
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // A repeated Content-Length is accepted only if the values agree. Any other repeated
            // header keeps its last value.
            if (req.headers.contains(name) && name == "content-length" && req.headers.value(name) != value)
                return refuse(400, "conflicting Content-Length headers");
            req.headers.insert(name, value);
        }
        if (req.hasHeader("transfer-encoding"))
            return refuse(400, "chunked request bodies are not supported; send Content-Length");
        qint64 length = 0;
        if (req.hasHeader("content-length")) {
            const QByteArray text = req.header("content-length");
            // Only digits are allowed, at most 12 of them, so toLongLong cannot overflow and signs
            // or spaces are refused. kMaxBody is 16,777,216 bytes.
            bool ok = !text.isEmpty();
            for (char c : text)
                ok = ok && c >= '0' && c <= '9';
            if (!ok || text.size() > 12)
                return refuse(400, "malformed Content-Length");
            length = text.toLongLong();
            if (length > HttpServer::kMaxBody)
                return refuse(413, "request body larger than 16 MiB");
        }
        // The + 4 skips "\r\n\r\n". For example, a head ending at offset 100 with Content-Length 5
        // needs 109 buffered bytes.
        const qsizetype total = headEnd + 4 + length;
        if (m_buffer.size() < total)
            return; // wait for the rest of the body
        req.body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, total);

        const QUrl url(QString::fromUtf8(req.target));
        req.path = url.path();
        req.query = QUrlQuery(url);
        const QByteArray connection = req.header("connection").toLower();
        // HTTP/1.1 stays open unless "Connection: close" is sent; HTTP/1.0 closes unless
        // "keep-alive" is sent.
        const bool keepAlive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";

        HttpResponse res;
        // Any exception from the handler becomes a 500 JSON answer instead of leaving the event
        // loop.
        try {
            res = m_handler(req);
        } catch (const std::exception&) {
            res = HttpResponse{500, "application/json", errorBody(500, "internal error"), 0};
        } catch (...) {
            res = HttpResponse{500, "application/json", errorBody(500, "internal error"), 0};
        }
        if (res.delayMs > 0) {
            m_busy = true;
            // res is captured by value, so it outlives this call. m_busy holds back pipelined
            // requests until send runs.
            QTimer::singleShot(res.delayMs, this, [this, res, keepAlive] { send(res, keepAlive); });
        } else {
            send(res, keepAlive);
        }
    }

    void send(const HttpResponse& res, bool keepAlive)
    {
        m_busy = false;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(res.status) + ' ' + reasonPhrase(res.status) + "\r\n";
        out += "Content-Type: " + res.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        out += res.body;
        m_socket->write(out);
        if (!keepAlive) {
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        // Leftover pipelined bytes are parsed on a zero-delay timer instead of by direct
        // recursion. The guard checks the state again, because it may have changed by then.
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, [this] {
                if (!m_busy && !m_closing)
                    processNext();
            });
    }

    void refuse(int status, const QByteArray& msg)
    {
        // Throws away buffered input. A refusal always closes the connection.
        m_buffer.clear();
        send(HttpResponse{status, "application/json", errorBody(status, msg), 0}, false);
    }

    QTcpSocket* m_socket;
    // A reference to HttpServer's m_handler, which outlives the connection because the server is
    // its parent.
    const HttpServer::Handler& m_handler;
    QByteArray m_buffer;
    QTimer m_idle;
    bool m_busy = false;
    bool m_closing = false;
};

} // namespace

HttpServer::HttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onConnection);
}

bool HttpServer::listen(quint16 port)
{
    // Loopback only: the simulator is a development and test tool.
    return m_server.listen(QHostAddress::LocalHost, port);
}

void HttpServer::onConnection()
{
    // Takes every pending socket, since one signal may stand for several connections.
    while (QTcpSocket* socket = m_server.nextPendingConnection())
        new HttpConnection(socket, m_handler, this);
}
