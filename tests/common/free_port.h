// A loopback port nobody listens on at this moment, for servers a test starts.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

inline quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
