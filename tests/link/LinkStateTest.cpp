#include "link/LinkState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using Action = LinkState::Action;

TEST(LinkState, StartsJustCreatedAndWaitsUntilReadingWithInput)
{
    LinkState link;
    EXPECT_EQ(link.Status(), thJustCreated);

    // Input before any connection asks for nothing.
    link.RequestTurn();
    EXPECT_FALSE(link.RequestWrite());
    link.StartReading();
    EXPECT_EQ(link.Status(), thReading);

    auto waiter = std::async(std::launch::async, [&] {
        uint64_t ticket = 0;
        return link.WaitForAction(ticket);
    });
    // Reading without input: the link thread stays blocked.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    link.RequestTurn();
    EXPECT_EQ(waiter.get(), Action::Refresh);
}

TEST(LinkState, TurnRequestsCollapseIntoOneTurn)
{
    LinkState link;
    link.StartReading();
    link.RequestTurn();
    link.RequestTurn();
    uint64_t ticket = 0;
    EXPECT_EQ(link.WaitForAction(ticket), Action::Refresh);
    auto waiter = std::async(std::launch::async, [&] {
        uint64_t t = 0;
        return link.WaitForAction(t);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    link.RequestTerminate();
    EXPECT_EQ(waiter.get(), Action::Terminate);
}

TEST(LinkState, NextTurnIsTakenOnlyWhenReadingWithInputWaiting)
{
    struct Case
    {
        const char* Name;
        std::function<void(LinkState&)> Before;
        bool Taken;
        TThreadStatus After;
    };
    const Case cases[] = {
        {"input waiting", [](LinkState& l) { l.RequestTurn(); }, true, thReading},
        {"no input", [](LinkState&) {}, false, thReading},
        {"key pressed", [](LinkState& l) { l.RequestTurn(), l.RequestWrite(); }, false, thWriting},
        {"disconnect asked", [](LinkState& l) { l.RequestTurn(), l.RequestDisconnect(); }, false, thDisconnecting},
        {"closing", [](LinkState& l) { l.RequestTurn(), l.RequestTerminate(); }, false, thTerminate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LinkState link;
        link.StartReading();
        c.Before(link);
        EXPECT_EQ(link.TakeNextTurn(), c.Taken);
        EXPECT_EQ(link.Status(), c.After);
        // A turn taken is used up; one left stays for the link thread.
        EXPECT_FALSE(link.TakeNextTurn());
    }

    // The request a key press left standing still reaches the link thread after the write turn.
    LinkState link;
    link.StartReading();
    link.RequestTurn();
    ASSERT_TRUE(link.RequestWrite());
    EXPECT_FALSE(link.TakeNextTurn());
    uint64_t ticket = 0;
    EXPECT_EQ(link.WaitForAction(ticket), Action::Write);
    link.WriteDone(ticket);
    EXPECT_EQ(link.WaitForAction(ticket), Action::Refresh);
}

// While the link thread waits in reading with nothing to do, input is the GUI thread's to handle
// at once; any request ends that, and the link thread takes the request up first.
TEST(LinkState, ReadingIsLentOnlyWhileTheLinkThreadWaitsInReading)
{
    struct Case
    {
        const char* Name;
        std::function<void(LinkState&)> Request;
        Action Taken;
    };
    const Case cases[] = {
        {"key pressed", [](LinkState& l) { l.RequestWrite(); }, Action::Write},
        {"disconnect asked", [](LinkState& l) { l.RequestDisconnect(); }, Action::Disconnect},
        {"closing", [](LinkState& l) { l.RequestTerminate(); }, Action::Terminate},
        {"turn asked of the link thread", [](LinkState& l) { l.RequestTurn(); }, Action::Refresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LinkState link;
        link.StartReading();
        auto waiter = std::async(std::launch::async, [&] {
            uint64_t ticket = 0;
            return link.WaitForAction(ticket);
        });
        ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        // Lent: asking neither wakes the link thread nor leaves a turn for it.
        EXPECT_TRUE(link.ReadingLent());
        EXPECT_TRUE(link.ReadingLent());
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        EXPECT_FALSE(link.TakeNextTurn());

        c.Request(link);
        // The loan ends with the request, before the link thread has even woken up.
        EXPECT_FALSE(link.ReadingLent());
        EXPECT_EQ(waiter.get(), c.Taken);
        EXPECT_FALSE(link.ReadingLent());
    }
}

TEST(LinkState, ReadingIsNotLentUntilTheLinkThreadWaitsAndAskingChangesNothing)
{
    LinkState link;
    // Not connected: nothing to lend.
    EXPECT_FALSE(link.ReadingLent());
    link.StartReading();
    // The link thread has not come to wait yet; asking leaves no turn behind.
    EXPECT_FALSE(link.ReadingLent());
    EXPECT_FALSE(link.TakeNextTurn());
    link.RequestTurn();
    uint64_t ticket = 0;
    EXPECT_EQ(link.WaitForAction(ticket), Action::Refresh);
    // It runs that turn now: reading is not lent, and a turn asked for meanwhile is its next one.
    EXPECT_FALSE(link.ReadingLent());
    link.RequestTurn();
    EXPECT_FALSE(link.ReadingLent());
    EXPECT_EQ(link.WaitForAction(ticket), Action::Refresh);
}

TEST(LinkState, WriteTurnThenBackToReading)
{
    LinkState link;
    link.StartReading();
    ASSERT_TRUE(link.RequestWrite());
    EXPECT_EQ(link.Status(), thWriting);
    uint64_t ticket = 0;
    EXPECT_EQ(link.WaitForAction(ticket), Action::Write);
    link.WriteDone(ticket);
    EXPECT_EQ(link.Status(), thReading);
}

TEST(LinkState, KeyPressDuringTheWriteTurnIsNotLost)
{
    LinkState link;
    link.StartReading();
    ASSERT_TRUE(link.RequestWrite());
    uint64_t ticket = 0;
    ASSERT_EQ(link.WaitForAction(ticket), Action::Write);
    // The byte has gone out; another press arrives before the link thread's follow-up store.
    ASSERT_TRUE(link.RequestWrite());
    link.WriteDone(ticket);
    EXPECT_EQ(link.Status(), thWriting);
    uint64_t second = 0;
    EXPECT_EQ(link.WaitForAction(second), Action::Write);
    link.WriteDone(second);
    EXPECT_EQ(link.Status(), thReading);
}

// Found by the ThreadSanitizer run, whose slowness let the link thread take up a write turn between
// two key presses: the turn sent the newest key and the turn that followed for it sent it again.
TEST(LinkState, KeyPressBeforeTheWriteTurnRunsIsLeftToTheNextTurn)
{
    LinkState link;
    link.StartReading();
    ASSERT_TRUE(link.RequestWrite());
    EXPECT_FALSE(link.WriteIsCurrent()); // not taken up yet
    uint64_t ticket = 0;
    ASSERT_EQ(link.WaitForAction(ticket), Action::Write);
    EXPECT_TRUE(link.WriteIsCurrent());
    // Another press before the turn runs: this turn must not send, the next one sends the newest key.
    ASSERT_TRUE(link.RequestWrite());
    EXPECT_FALSE(link.WriteIsCurrent());
    link.WriteDone(ticket);
    EXPECT_EQ(link.Status(), thWriting);
    uint64_t second = 0;
    ASSERT_EQ(link.WaitForAction(second), Action::Write);
    EXPECT_TRUE(link.WriteIsCurrent());
    link.WriteDone(second);
    EXPECT_EQ(link.Status(), thReading);
}

TEST(LinkState, DisconnectSurvivesKeyPressesAndTheWriteFollowUp)
{
    LinkState link;
    link.StartReading();
    ASSERT_TRUE(link.RequestWrite());
    uint64_t ticket = 0;
    ASSERT_EQ(link.WaitForAction(ticket), Action::Write);
    link.RequestDisconnect();
    EXPECT_FALSE(link.RequestWrite()); // e.g. the renderer's own Set press in a late turn
    link.WriteDone(ticket);
    EXPECT_EQ(link.Status(), thDisconnecting);
    EXPECT_EQ(link.WaitForAction(ticket), Action::Disconnect);
    EXPECT_EQ(link.Status(), thIdle);
}

TEST(LinkState, PendingKeyIsDroppedByDisconnect)
{
    LinkState link;
    link.StartReading();
    ASSERT_TRUE(link.RequestWrite());
    link.RequestDisconnect();
    uint64_t ticket = 0;
    EXPECT_EQ(link.WaitForAction(ticket), Action::Disconnect);
}

TEST(LinkState, TerminateIsFinal)
{
    LinkState link;
    link.StartReading();
    link.RequestTerminate();
    link.RequestDisconnect();
    link.StartReading();
    EXPECT_FALSE(link.RequestWrite());
    EXPECT_EQ(link.Status(), thTerminate);
    uint64_t ticket = 0;
    EXPECT_EQ(link.WaitForAction(ticket), Action::Terminate);
}

TEST(LinkState, ReconnectDropsAStaleTurnRequest)
{
    LinkState link;
    link.StartReading();
    link.RequestTurn();
    link.RequestDisconnect();
    uint64_t ticket = 0;
    ASSERT_EQ(link.WaitForAction(ticket), Action::Disconnect);
    link.StartReading();
    auto waiter = std::async(std::launch::async, [&] {
        uint64_t t = 0;
        return link.WaitForAction(t);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    link.RequestTerminate();
    EXPECT_EQ(waiter.get(), Action::Terminate);
}

// Two threads hammering the state: every turn request is answered and the final disconnect and
// terminate requests always win.
TEST(LinkState, ConcurrentRequestsLoseNoDisconnectOrTerminate)
{
    for (int round = 0; round < 50; ++round) {
        LinkState link;
        link.StartReading();
        std::atomic<int> disconnects = 0;
        std::thread worker([&] {
            uint64_t ticket = 0;
            for (;;) {
                switch (link.WaitForAction(ticket)) {
                case Action::Refresh:
                    break;
                case Action::Write:
                    link.WriteDone(ticket);
                    break;
                case Action::Disconnect:
                    ++disconnects;
                    break;
                case Action::Terminate:
                    return;
                }
            }
        });
        for (int i = 0; i < 200; ++i) {
            link.RequestTurn();
            link.RequestWrite();
        }
        link.RequestDisconnect();
        for (int i = 0; i < 50; ++i)
            link.RequestWrite();
        while (link.Status() != thIdle)
            std::this_thread::yield();
        link.RequestTerminate();
        worker.join();
        EXPECT_EQ(disconnects.load(), 1);
    }
}

} // namespace
