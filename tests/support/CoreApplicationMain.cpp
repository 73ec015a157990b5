#include <gtest/gtest.h>

#include <QCoreApplication>

// The entry of GoogleTest programs whose tests need Qt's event loop (signals across threads,
// timers, a serial port): one application object for all their tests.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
