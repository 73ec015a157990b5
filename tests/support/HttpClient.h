#pragma once

#include <QByteArray>
#include <QSslSocket>
#include <QTcpSocket>

#include "support/EventLoopWait.h"

// One response: status code, head and body.
struct HttpResponse
{
    int Status = 0;
    QByteArray Head;
    QByteArray Body;

    QByteArray Header(const QByteArray& name) const
    {
        for (const QByteArray& line : Head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith(name.toLower() + ':'))
                return trimmed.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

// Sends one request and reads its response (to its Content-Length), running the event loop meanwhile.
// With caCertificate, over TLS with the server's name checked against "localhost".
inline HttpResponse Http(quint16 port, const QByteArray& method, const QByteArray& path,
                         const QByteArray& extraHeaders = {}, const QByteArray& caCertificate = {})
{
    QSslSocket socket;
    if (caCertificate.isEmpty()) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    } else {
        QSslConfiguration tls = socket.sslConfiguration();
        tls.setCaCertificates(QSslCertificate::fromData(caCertificate));
        socket.setSslConfiguration(tls);
        socket.setPeerVerifyName(QStringLiteral("localhost"));
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    const bool ready = WaitFor(
        [&] {
            return caCertificate.isEmpty() ? socket.state() == QAbstractSocket::ConnectedState : socket.isEncrypted();
        },
        10000);
    HttpResponse response;
    if (!ready)
        return response;
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n");
    QByteArray bytes;
    WaitFor(
        [&] {
            bytes += socket.readAll();
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            if (end < 0)
                return socket.state() != QAbstractSocket::ConnectedState;
            response.Head = bytes.left(end);
            const qsizetype length = response.Header("Content-Length").toLongLong();
            return bytes.size() >= end + 4 + length || socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return response;
    response.Head = bytes.left(end);
    response.Body = bytes.mid(end + 4);
    const QList<QByteArray> statusLine = response.Head.left(response.Head.indexOf('\r')).split(' ');
    response.Status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    return response;
}
