#include "collect/dashboard/EventStreams.h"

EventStreams::EventStreams(QObject* parent) : QObject(parent) {}

QByteArray EventStreams::Event(const QByteArray& name, const QByteArray& data)
{
    return QByteArrayLiteral("event: ") + name + QByteArrayLiteral("\ndata: ") + data + QByteArrayLiteral("\n\n");
}

void EventStreams::Add(QTcpSocket* socket)
{
    Streams.append(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Forget(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { Forget(socket); });
}

void EventStreams::Forget(QTcpSocket* socket)
{
    Streams.removeIf([socket](const QPointer<QTcpSocket>& s) { return s.isNull() || s.data() == socket; });
}

void EventStreams::Send(const QByteArray& name, const QByteArray& data)
{
    const QByteArray event = Event(name, data);
    QList<QTcpSocket*> behind;
    for (const QPointer<QTcpSocket>& socket : Streams) {
        if (socket.isNull())
            continue;
        if (socket->bytesToWrite() + event.size() > MaxBacklogBytes)
            behind.append(socket.data());
        else
            socket->write(event);
    }
    for (QTcpSocket* socket : behind) {
        Forget(socket);
        socket->abort();
    }
}
