// A loopback port nobody listens on at this moment, for servers a test or the
// simulator starts a little later.
//
// The port comes from below the kernel's ephemeral range (32768 and up on
// Linux): a port the kernel handed out for a `listen(0)` probe goes back into
// that range and can be taken by any outgoing connection before our server
// binds it, which on a busy machine happened minutes into a long test.
#pragma once

#include <QHostAddress>
#include <QSet>
#include <QTcpServer>

#include <mutex>
#include <random>

inline quint16 freePort()
{
    static std::mutex lock;
    static std::mt19937 pick{std::random_device{}()};
    static QSet<quint16> handedOut; // two calls in a row must not give the same port
    std::lock_guard guard(lock);
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<quint16>(range(pick));
        if (handedOut.contains(port))
            continue;
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port)) {
            handedOut.insert(port);
            return port;
        }
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
