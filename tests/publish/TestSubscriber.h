#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>

#include "tests/support/ChildProcess.h"

// mosquitto_sub, the broker's own command-line client, subscribed at QoS 1 to a topic filter: a
// client that shares no code with ours. With a client id it keeps a session at the broker (clean
// session off), so what is published while it is away waits for it. It connects again by itself
// after a broker restart.
class TestSubscriber
{
public:
    struct Message
    {
        QByteArray Topic;
        QByteArray Payload;
        QJsonObject Object() const { return QJsonDocument::fromJson(Payload).object(); }
    };

    TestSubscriber(int port, const QString& filter, const QString& clientId = {}, const QStringList& extra = {})
    {
        QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                              QString::number(port),   QStringLiteral("-t"), filter,
                              QStringLiteral("-q"),    QStringLiteral("1"),  QStringLiteral("-v"),
                              QStringLiteral("-d")};
        if (!clientId.isEmpty())
            arguments << QStringLiteral("-c") << QStringLiteral("-i") << clientId;
        arguments << extra;
        // Line-buffered: its account of the subscription is otherwise held back in a pipe.
        arguments.prepend(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")));
        arguments.prepend(QStringLiteral("-oL"));
        Process = std::make_unique<ChildProcess>(QStringLiteral("stdbuf"), arguments, ChildProcess::Output::Capture);
    }

    // Waits until the broker has confirmed the subscription.
    bool WaitSubscribed(int timeoutMs = 10000)
    {
        return WaitUntil([this] { return Subscriptions > 0; }, timeoutMs);
    }

    // Reads what came, handling Qt's events meanwhile, until done() holds or the time is up.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            ReadLines();
            if (done())
                return true;
            if (deadline.hasExpired() || !Process->Running())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            Buffer += Process->Read(20);
        }
    }

    const std::vector<Message>& Messages()
    {
        ReadLines();
        return Received;
    }
    std::vector<QJsonObject> Objects()
    {
        std::vector<QJsonObject> objects;
        for (const Message& message : Messages())
            objects.push_back(message.Object());
        return objects;
    }

private:
    void ReadLines()
    {
        Buffer += Process->Read();
        qsizetype end;
        while ((end = Buffer.indexOf('\n')) >= 0) {
            const QByteArray line = Buffer.left(end);
            Buffer.remove(0, end + 1);
            if (line.startsWith("Subscribed (mid"))
                ++Subscriptions;
            else if (line.startsWith("Client ") || line.isEmpty())
                continue; // the client's own account of the protocol
            else if (const qsizetype space = line.indexOf(' '); space > 0)
                Received.push_back({line.left(space), line.mid(space + 1)});
        }
    }

    std::unique_ptr<ChildProcess> Process;
    QByteArray Buffer;
    int Subscriptions = 0;
    std::vector<Message> Received;
};
