#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

// The browsers that follow the live updates, as server-sent event streams: each an open response
// that events are appended to. A browser that reads slower than the events come is cut off once its
// backlog passes a bound, so it cannot make the server hold more and more for it; its EventSource
// connects again by itself and starts over from a fresh snapshot.
class EventStreams : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBacklogBytes = 4 * 1024 * 1024;
    static constexpr int MaxStreams = 64;

    explicit EventStreams(QObject* parent = nullptr);

    // Whether one more stream is taken.
    bool Full() const { return Streams.size() >= MaxStreams; }
    // A socket whose response head is written: from now on it gets every event.
    void Add(QTcpSocket* socket);
    // "event: <name>\ndata: <data>\n\n" to every stream; data holds no line break.
    void Send(const QByteArray& name, const QByteArray& data);
    int Count() const { return static_cast<int>(Streams.size()); }

    static QByteArray Event(const QByteArray& name, const QByteArray& data);

private:
    QList<QPointer<QTcpSocket>> Streams;

    void Forget(QTcpSocket* socket);
};
