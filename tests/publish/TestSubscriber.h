#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <mqtt/async_client.h>

// A Paho client of the test that subscribes to one topic at QoS 1 and keeps every message it gets.
// Its session outlives a broker restart when the broker keeps sessions; it subscribes again after
// every reconnect all the same.
class TestSubscriber
{
public:
    TestSubscriber(const QString& url, const QString& clientId, const QString& topic)
        : Client(url.toStdString(), clientId.toStdString()), Topic(topic.toStdString())
    {
        Client.set_message_callback([this](mqtt::const_message_ptr message) {
            const std::lock_guard lock(Mutex);
            Received.push_back(QByteArray::fromStdString(message->to_string()));
        });
        Client.set_connected_handler([this](const std::string&) {
            try {
                Client.subscribe(Topic, 1);
            } catch (const mqtt::exception&) {
                // The connection went again at once; the next reconnect subscribes.
            }
        });
        Options.set_clean_session(false);
        Options.set_automatic_reconnect(1, 1);
        Options.set_keep_alive_interval(20);
    }
    ~TestSubscriber()
    {
        try {
            Client.disable_callbacks();
            if (Client.is_connected())
                Client.disconnect()->wait_for(std::chrono::seconds(5));
        } catch (const mqtt::exception&) {
        }
    }

    // Connects and subscribes; false when that does not happen in time.
    bool Connect()
    {
        try {
            Client.connect(Options)->wait_for(std::chrono::seconds(10));
            return Client.is_connected() && Client.subscribe(Topic, 1)->wait_for(std::chrono::seconds(10));
        } catch (const mqtt::exception&) {
            return false;
        }
    }

    std::vector<QByteArray> Messages() const
    {
        const std::lock_guard lock(Mutex);
        return Received;
    }
    std::vector<QJsonObject> Objects() const
    {
        std::vector<QJsonObject> objects;
        for (const QByteArray& message : Messages())
            objects.push_back(QJsonDocument::fromJson(message).object());
        return objects;
    }

private:
    mqtt::async_client Client;
    const std::string Topic;
    mqtt::connect_options Options;
    mutable std::mutex Mutex;
    std::vector<QByteArray> Received;
};
