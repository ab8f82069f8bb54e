// The fiber unit alone: what Body raises reaches Done on the caller's side,
// posted resumes are coalesced, a pump lets what was queued go first, each
// stack keeps its own exceptions, and a fiber started inside a fiber gives
// control back to it.

#include "CheckFiber.h"
#include "mailbase.h"

#include "Watchdog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs the event loop until the fiber has ended; false after many passes.
bool RunUntilEnded(const TCheckFiber& fiber)
{
    for (int i = 0; i < 1000 && fiber.Running(); ++i)
        QCoreApplication::processEvents();
    return !fiber.Running();
}

// What an exception_ptr holds, as a word.
std::string WhatIs(std::exception_ptr e)
{
    if (!e)
        return "nothing";
    try {
        std::rethrow_exception(e);
    } catch (const ECanceledError&) {
        return "ECanceledError";
    } catch (const std::runtime_error& r) {
        return std::string("runtime_error: ") + r.what();
    } catch (int n) {
        return "int " + std::to_string(n);
    } catch (...) {
        return "something else";
    }
}

} // namespace

TEST(CheckFiber, DoneGetsWhatBodyRaisedOnTheCallersStack)
{
    Watchdog dog;
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"returns", [] {}, "nothing"},
        {"raises a connection error", [] { throw ECanceledError(); }, "ECanceledError"},
        {"raises a standard exception", [] { throw std::runtime_error("broken"); }, "runtime_error: broken"},
        {"raises anything", [] { throw 7; }, "int 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCheckFiber* inside = nullptr;
        int dones = 0;
        TCheckFiber* doneOn = reinterpret_cast<TCheckFiber*>(1);
        std::string got;
        const std::shared_ptr<TCheckFiber> fiber = TCheckFiber::Start(
            [&] {
                inside = CurrentFiber();
                c.body();
            },
            [&](std::exception_ptr e) {
                ++dones;
                doneOn = CurrentFiber();
                got = WhatIs(e);
            });
        // A body that never waits has ended, Done included, when Start returns.
        EXPECT_EQ(inside, fiber.get());
        EXPECT_EQ(dones, 1);
        EXPECT_EQ(doneOn, nullptr);
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(fiber->Running());
        EXPECT_EQ(CurrentFiber(), nullptr);
    }
}

TEST(CheckFiber, PostedResumesAreOneAtATime)
{
    Watchdog dog;
    int steps = 0;
    bool done = false;
    const std::shared_ptr<TCheckFiber> fiber = TCheckFiber::Start(
        [&] {
            ++steps;
            TCheckFiber::Suspend();
            ++steps;
            TCheckFiber::Suspend();
            ++steps;
        },
        [&](std::exception_ptr) { done = true; });
    ASSERT_EQ(steps, 1);
    ASSERT_TRUE(fiber->Suspended());
    // Three requests before the loop runs make one resume.
    fiber->PostResume();
    fiber->PostResume();
    fiber->PostResume();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(fiber->Resumes(), 1);
    EXPECT_TRUE(fiber->Suspended());
    fiber->PostResume();
    ASSERT_TRUE(RunUntilEnded(*fiber));
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(fiber->Resumes(), 2);
    EXPECT_TRUE(done);
    // Nothing resumes a fiber that has ended.
    fiber->PostResume();
    fiber->Resume();
    QCoreApplication::processEvents();
    EXPECT_EQ(fiber->Resumes(), 2);
}

TEST(CheckFiber, PumpLetsWhatWasQueuedGoFirst)
{
    Watchdog dog;
    std::vector<std::string> order;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { order.push_back("queued before"); }, Qt::QueuedConnection);
    const std::shared_ptr<TCheckFiber> fiber = TCheckFiber::Start(
        [&] {
            TCheckFiber::Pump();
            order.push_back("after the first pump");
            // Just resumed by the loop: nothing is left to let through.
            TCheckFiber::Pump();
            order.push_back("after the second pump");
            TCheckFiber::Pump();
            order.push_back("after the third pump");
        },
        {});
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(RunUntilEnded(*fiber));
    EXPECT_EQ(order, (std::vector<std::string>{"queued before", "after the first pump", "after the second pump",
                                               "after the third pump"}));
    EXPECT_EQ(fiber->Resumes(), 2);
}

// A fiber that waits inside a catch block while the main stack handles
// exceptions of its own: each stack sees its own exception, and neither
// ends the other's.
TEST(CheckFiber, EachStackHandlesItsOwnExceptions)
{
    Watchdog dog;
    std::string fiberSaw;
    std::string fiberRethrew;
    const std::shared_ptr<TCheckFiber> fiber = TCheckFiber::Start(
        [&] {
            try {
                throw std::runtime_error("fiber's");
            } catch (...) {
                TCheckFiber::Suspend();
                fiberSaw = WhatIs(std::current_exception());
                try {
                    throw;
                } catch (const std::runtime_error& e) {
                    fiberRethrew = e.what();
                }
            }
        },
        {});
    ASSERT_TRUE(fiber->Suspended());
    EXPECT_EQ(std::current_exception(), nullptr);
    std::string mainSaw;
    try {
        throw std::runtime_error("main's");
    } catch (...) {
        fiber->Resume();
        mainSaw = WhatIs(std::current_exception());
    }
    EXPECT_FALSE(fiber->Running());
    EXPECT_EQ(fiberSaw, "runtime_error: fiber's");
    EXPECT_EQ(fiberRethrew, "fiber's");
    EXPECT_EQ(mainSaw, "runtime_error: main's");
    EXPECT_EQ(std::current_exception(), nullptr);
    EXPECT_EQ(std::uncaught_exceptions(), 0);
}

TEST(CheckFiber, AFiberStartedInsideAFiberGivesControlBackToIt)
{
    Watchdog dog;
    std::vector<std::string> order;
    std::shared_ptr<TCheckFiber> inner;
    TCheckFiber* innerDoneOn = reinterpret_cast<TCheckFiber*>(1);
    const std::shared_ptr<TCheckFiber> outer = TCheckFiber::Start(
        [&] {
            TCheckFiber* self = CurrentFiber();
            inner = TCheckFiber::Start(
                [&] {
                    order.push_back("inner begins");
                    TCheckFiber::Suspend();
                    order.push_back("inner ends");
                },
                [&](std::exception_ptr) { innerDoneOn = CurrentFiber(); });
            // The inner one waits; control is back on this fiber.
            EXPECT_EQ(CurrentFiber(), self);
            order.push_back("outer goes on");
            TCheckFiber::Suspend();
            order.push_back("outer ends");
        },
        {});
    ASSERT_TRUE(inner);
    EXPECT_EQ(order, (std::vector<std::string>{"inner begins", "outer goes on"}));
    EXPECT_EQ(CurrentFiber(), nullptr);
    // Resumed from the main stack, the inner one ends there.
    inner->PostResume();
    ASSERT_TRUE(RunUntilEnded(*inner));
    EXPECT_EQ(innerDoneOn, nullptr);
    EXPECT_TRUE(outer->Suspended());
    outer->PostResume();
    ASSERT_TRUE(RunUntilEnded(*outer));
    EXPECT_EQ(order, (std::vector<std::string>{"inner begins", "outer goes on", "inner ends", "outer ends"}));
}
