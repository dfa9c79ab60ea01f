// A small HTTP/1.1 server on 127.0.0.1 for the service client's tests: canned
// answers by path, every request recorded, and the misbehaviours the client
// must survive (never answering, truncated bodies, huge bodies).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hang = false;         // read the request, never answer
        qint64 claimedLength = -1; // Content-Length to announce; -1: the real one
        bool omitLength = false;   // no Content-Length: the body ends when the connection closes
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>"
    QString url() const;
    void setAnswer(const QString& path, const Answer& answer) { m_answers[path] = answer; }
    static Answer json(const QByteArray& body, int status = 200) { return Answer{status, body}; }
    void reset();

    const QList<Request>& requests() const { return m_requests; }
    int count(const QString& path) const;

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
    QList<Request> m_requests;
};

// A loopback address where nothing listens.
QString closedPortUrl();
