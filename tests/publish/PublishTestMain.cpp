#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "publish/MqttPublisher.h"
#include "publish/RecordMessage.h"

namespace {

// "--publisher URL MACHINE-ID": a publisher that says "connected" and then runs until it is killed,
// for the test of the last will (a process killed outright cannot say goodbye).
int RunPublisher(const char* url, const char* machineId)
{
    MqttPublisher::Options options;
    options.Broker.BrokerUrl = QString::fromUtf8(url);
    options.Broker.MachineId = QString::fromUtf8(machineId);
    MqttPublisher publisher(options);
    const QString error = publisher.Start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    publisher.PublishStatus(RecordMessage::StateConnected);
    return QCoreApplication::exec();
}

} // namespace

// The entry of the publishing tests: one application object for all of them (they run Qt's event
// loop), or the publisher above.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--publisher") == 0)
        return RunPublisher(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
