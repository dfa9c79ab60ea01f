/*
 * Implements the loopback test server: the constructor listens on a localhost port picked by the
 * system, and each accepted connection is parented to the server and tracked. Incoming bytes are
 * buffered per socket until a whole request has arrived, meaning the headers plus a body as long
 * as Content-Length. Each complete request is recorded in arrival order and answered from the
 * per-path table, with a 404 JSON answer when the path has none. Each answer, including the
 * refusal of non-HTTP input, closes the connection; a hanging answer sends nothing. reset() clears
 * both the answers and the recorded requests.
 */
#include "loopback_http_server.h"

#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
    // Port 0 lets the system choose a free port, which url() later reads back through
    // serverPort().
    m_server.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // A QPointer becomes null once the socket has been deleted after disconnecting, so only
    // sockets that are still alive get aborted.
    for (const QPointer<QTcpSocket>& s : m_sockets)
        if (s)
            s->abort();
}

QString LoopbackHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void LoopbackHttpServer::reset()
{
    m_answers.clear();
    m_requests.clear();
}

int LoopbackHttpServer::count(const QString& path) const
{
    int n = 0;
    for (const Request& r : m_requests)
        n += r.path == path ? 1 : 0;
    return n;
}

void LoopbackHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Dropping the buffer when the socket dies keeps m_buffers from holding a key to a deleted
        // socket.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void LoopbackHttpServer::onData(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Anything that does not start like an HTTP request (a TLS hello, say)
    // gets a plain-text refusal.
    if (!buffer.isEmpty() && !(buffer.at(0) >= 'A' && buffer.at(0) <= 'Z')) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        buffer.clear();
        return;
    }
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = QString::fromUtf8(first.value(1));
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    // With no Content-Length the body length is 0, so a GET completes as soon as the blank line
    // arrives.
    const qint64 length = request.headers.value("content-length", "0").toLongLong();
    // Example: with headerEnd 100 and length 10, the buffer needs 114 bytes; with fewer, the
    // method waits for the next readyRead.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    m_requests.append(request);
    respond(socket, request);
}

void LoopbackHttpServer::respond(QTcpSocket* socket, const Request& request)
{
    // A hanging answer leaves the request recorded but unanswered, so the client runs into its own
    // timeout.
    const Answer answer = m_answers.value(request.path, Answer{404, R"({"code":404,"msg":"no such path"})"});
    if (answer.hang)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    // A claimedLength larger than the body makes the answer look truncated; omitLength leaves the
    // closing connection as the only end marker.
    if (!answer.omitLength)
        head += "Content-Length: " +
                QByteArray::number(answer.claimedLength >= 0 ? answer.claimedLength : answer.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(answer.body);
    socket->disconnectFromHost();
}

QString closedPortUrl()
{
    // The port is bound and then closed before returning, so nothing is listening on it when the
    // URL is used.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}
