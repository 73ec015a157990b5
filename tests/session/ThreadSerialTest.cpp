#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "session/ThreadSerial.h"
#include "support/EventLoopWait.h"

namespace {

constexpr int Wait = 5000; // ms

// The scheduler over fake turns: a count of lines waiting in a pretend port, and a journal of the
// turns as they ran ("R<n>" read line n, "r" a refresh turn that found nothing, "W" a write, "D"
// the disconnect step). Every turn runs on this (the test's) thread.
class Scheduler : public testing::Test
{
protected:
    void Arrive(int lines)
    {
        Waiting += lines;
        Link.LineArrived(); // as the port announces it
    }
    int Reads() const
    {
        int n = 0;
        for (const std::string& turn : Journal)
            n += turn[0] == 'R';
        return n;
    }
    std::vector<std::string> Reading(int from, int to) const
    {
        std::vector<std::string> turns;
        for (int i = from; i < to; ++i)
            turns.push_back("R" + std::to_string(i));
        return turns;
    }
    // The journal without refresh turns that found nothing.
    std::vector<std::string> Turns() const
    {
        std::vector<std::string> turns;
        for (const std::string& turn : Journal)
            if (turn != "r")
                turns.push_back(turn);
        return turns;
    }
    // Lets the event loop run a while, for turns that should not come.
    static void Settle() { WaitFor([] { return false; }, 100); }
    void Connect()
    {
        State.StartReading();
        Link.Start();
    }

    LinkState State;
    int Waiting = 0;
    int NextLine = 0;
    std::vector<std::string> Journal;
    std::vector<QString> Failures;
    std::function<void(int line)> AfterRead = [](int) {};
    TThreadSerial Link{State, TThreadSerial::Turns{
                                  [this] {
                                      if (Waiting == 0) {
                                          Journal.push_back("r");
                                          return;
                                      }
                                      --Waiting;
                                      const int line = NextLine++;
                                      Journal.push_back("R" + std::to_string(line));
                                      AfterRead(line);
                                  },
                                  [this] { Journal.push_back("W"); },
                                  [this] { Journal.push_back("D"); },
                                  [this] { return Waiting > 0; },
                                  [this](const QString& what) { Failures.push_back(what); },
                              }};
};

TEST_F(Scheduler, EveryLineIsReadOnceInOrderWhateverTheBursts)
{
    Connect();
    // Bursts of lines at random moments, some while turns run, some while the link thread sleeps.
    std::mt19937 random(7);
    int sent = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
        const int burst = std::min(int(random() % 40) + 1, 2000 - sent);
        sent += burst;
        Arrive(burst);
        if (sent == 2000)
            feeder.stop();
        feeder.setInterval(int(random() % 3));
    });
    feeder.start(0);
    ASSERT_TRUE(WaitFor([&] { return Reads() == 2000; }, Wait));
    EXPECT_EQ(Turns(), Reading(0, 2000));
    EXPECT_EQ(Waiting, 0);
    EXPECT_TRUE(Failures.empty());
}

TEST_F(Scheduler, AKeyAskedForByATurnGoesOutBeforeTheNextLine)
{
    // Twice before the write turn: one write, for the newest press.
    AfterRead = [this](int line) {
        if (line == 2) {
            State.RequestWrite();
            State.RequestWrite();
        }
    };
    Connect();
    Arrive(5);
    ASSERT_TRUE(WaitFor([&] { return Reads() == 5; }, Wait));
    std::vector<std::string> expected = Reading(0, 3);
    expected.push_back("W");
    for (const std::string& turn : Reading(3, 5))
        expected.push_back(turn);
    EXPECT_EQ(Turns(), expected);
    QCoreApplication::processEvents();
    EXPECT_EQ(State.Status(), thReading);
}

TEST_F(Scheduler, NoLineIsReadAfterADisconnectAndTheStepRunsOnce)
{
    AfterRead = [this](int line) {
        if (line == 3)
            State.RequestDisconnect();
    };
    Connect();
    Arrive(10);
    ASSERT_TRUE(WaitFor([&] { return !Journal.empty() && Journal.back() == "D"; }, Wait));
    // More lines announced after it find the link idle.
    Arrive(5);
    Link.HandleWaitingLines();
    Settle();
    std::vector<std::string> expected = Reading(0, 4);
    expected.push_back("D");
    EXPECT_EQ(Turns(), expected);
    EXPECT_EQ(State.Status(), thIdle);
    EXPECT_FALSE(State.ReadingLent());
}

TEST_F(Scheduler, AKeyStillWaitingAtDisconnectIsNotSent)
{
    AfterRead = [this](int line) {
        if (line == 0) {
            State.RequestWrite();
            State.RequestDisconnect();
        }
    };
    Connect();
    Arrive(3);
    ASSERT_TRUE(WaitFor([&] { return !Journal.empty() && Journal.back() == "D"; }, Wait));
    Settle();
    EXPECT_EQ(Turns(), (std::vector<std::string>{"R0", "D"}));
}

TEST_F(Scheduler, StopEndsTheThreadWithTurnsOnTheirWayAndNoneRunsAfter)
{
    Connect();
    Arrive(1000);
    // Stop at once, with a turn most likely handed over and waiting for this thread.
    Link.Stop();
    EXPECT_FALSE(Link.IsRunning());
    EXPECT_EQ(State.Status(), thTerminate);
    const std::vector<std::string> atStop = Journal;
    Arrive(1);
    Settle();
    EXPECT_EQ(Journal, atStop);
    // Stopping again, and stopping a scheduler that never started, return at once.
    Link.Stop();
    LinkState idle;
    TThreadSerial never(idle, {[] {}, [] {}, [] {}, [] { return false; }, [](const QString&) {}});
    never.Stop();
    EXPECT_FALSE(never.IsRunning());
}

TEST_F(Scheduler, ALentLineIsReadAtOnceAndAskingForTheLoanChangesNothing)
{
    Connect();
    // The link thread comes to wait with nothing to do: reading is lent to this thread.
    ASSERT_TRUE(WaitFor([&] { return State.ReadingLent(); }, Wait));
    Arrive(1);
    EXPECT_EQ(Turns(), Reading(0, 1)); // within the announcement, no event loop needed
    EXPECT_TRUE(State.ReadingLent());
    EXPECT_TRUE(State.ReadingLent());
    Arrive(3);
    EXPECT_EQ(Turns(), Reading(0, 4));
}

TEST_F(Scheduler, AFailingTurnIsReportedAndTheLinkGoesOn)
{
    AfterRead = [](int line) {
        if (line == 1)
            throw std::runtime_error("the turn broke");
        if (line == 2)
            throw 42;
    };
    Connect();
    Arrive(4);
    ASSERT_TRUE(WaitFor([&] { return Reads() == 4; }, Wait));
    EXPECT_EQ(Failures, (std::vector<QString>{QStringLiteral("the turn broke"), QStringLiteral("unknown error")}));
    EXPECT_EQ(Turns(), Reading(0, 4));
}

TEST_F(Scheduler, WaitingLinesAreReadHereAndNowWhileReadingOnly)
{
    // Before any connection there is nothing to read.
    Waiting = 2;
    Link.HandleWaitingLines();
    EXPECT_TRUE(Journal.empty());
    State.StartReading(); // no link thread: only this call reads
    Link.HandleWaitingLines();
    EXPECT_EQ(Turns(), Reading(0, 2));
}

} // namespace
