#include "KovaCore/ProgramEnd.h"

#include "ChildEnd.h"
#include "KovaCore/KovaPaths.h"
#include "TempRoot.h"

#include "platform/Root.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QThread>

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr char kChild[] = "KOVA_TEST_PROGRAM_END";
constexpr int kCode = 7;

// The test again in a child process, `job` set; its exit code (-1 for a crash).
int runChild(const char* job)
{
    return runThisTestAsChild(kChild, job).exitCode;
}

// The registered threads stop before the process's exit handlers run: the
// work first, then the devices, the newest first within each, one
// registered while the end runs among them; a settings change the
// toolkit's cache still holds reaches the file.
TEST(ProgramEndStops, TheWorkThenTheDevicesBeforeTheExitHandlers)
{
    TempRoot root;
    if (qEnvironmentVariableIsSet(kChild)) {
        noteExitHandlers();
        auto* pending = new QSettings(platform::rootPath(QString::fromLatin1(kova::kMainIni)), QSettings::IniFormat);
        pending->setValue(QStringLiteral("Probe/pending"), QStringLiteral("written"));
        using Tier = ProgramEnd::Tier;
        auto* thread = new QThread;
        thread->start();
        std::unique_ptr<ProgramEnd::Stop> late;
        new ProgramEnd::Stop("camera", Tier::Device, [](int) { return noteEnd("camera"), true; });
        new ProgramEnd::Stop("count", Tier::Work, [&late, thread](int) {
            noteEnd(thread->isRunning() ? "count" : "count, the event loop ended");
            // A count ending opens its camera again.
            late = std::make_unique<ProgramEnd::Stop>("camera again", Tier::Device,
                                                      [](int) { return noteEnd("camera again"), true; });
            return true;
        });
        new ProgramEnd::Stop("event loop", *thread);
        new ProgramEnd::Stop("live view", Tier::Work, [](int) { return noteEnd("live view"), true; });
        ProgramEnd::end(kCode);
    }
    EXPECT_EQ(runChild("order"), kCode);
    EXPECT_EQ(endRecord(),
              "live view\ncount, the event loop ended\ncamera again\ncamera\nexit handlers\n");
    EXPECT_TRUE(root.readFile(QString::fromLatin1(kova::kMainIni)).contains("pending=written"));
}

// A thread that does not end within its bound: the process ends all the
// same, with its code, and without its exit handlers, which would free what
// that thread still uses.
TEST(ProgramEndStops, AThreadThatDoesNotEndLeavesNothingToBeFreed)
{
    TempRoot root;
    if (qEnvironmentVariableIsSet(kChild)) {
        noteExitHandlers();
        new ProgramEnd::Stop("stuck", ProgramEnd::Tier::Work, [](int) { return noteEnd("stuck"), false; });
        new ProgramEnd::Stop("camera", ProgramEnd::Tier::Device, [](int) { return noteEnd("camera"), true; });
        ProgramEnd::end(kCode);
    }
    EXPECT_EQ(runChild("stuck"), kCode);
    EXPECT_EQ(endRecord(), "stuck\ncamera\n");
}

// One bound for the whole end, not one a thread: a stop that never ends
// takes all of it and leaves the next nothing to wait for; the process ends
// all the same, with its code and without its exit handlers.
TEST(ProgramEndStops, OneBoundForAllTheStops)
{
    TempRoot root;
    if (qEnvironmentVariableIsSet(kChild)) {
        noteExitHandlers();
        qputenv(ProgramEnd::kStopBoundVariable, "200");
        new ProgramEnd::Stop("hung", ProgramEnd::Tier::Work, [](int waitMs) {
            noteEnd(waitMs > 0 && waitMs <= 200 ? "hung, given the bound" : "hung, given something else");
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs + 50));
            return false;
        });
        new ProgramEnd::Stop("camera", ProgramEnd::Tier::Device, [](int waitMs) {
            return noteEnd(waitMs == 0 ? "camera, given nothing" : "camera, given time"), true;
        });
        ProgramEnd::end(kCode);
    }
    EXPECT_EQ(runChild("bound"), kCode);
    EXPECT_EQ(endRecord(), "hung, given the bound\ncamera, given nothing\n");
}

// The end within an ending under way (a power road's, from its start): its
// stops have what is left of the road's budget, not a bound of their own.
TEST(ProgramEndStops, TheEndTakesWhatIsLeftOfTheEndingUnderWay)
{
    TempRoot root;
    if (qEnvironmentVariableIsSet(kChild)) {
        noteExitHandlers();
        qputenv(ProgramEnd::kStopBoundVariable, "1000");
        new ProgramEnd::Ending;  // the road's, alive to the end
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the road's waits
        new ProgramEnd::Stop("hung", ProgramEnd::Tier::Work, [](int waitMs) {
            noteEnd(waitMs <= 400 ? "hung, given what is left" : "hung, given a bound of its own");
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs + 50));
            return false;
        });
        ProgramEnd::end(kCode);
    }
    EXPECT_EQ(runChild("ending"), kCode);
    EXPECT_EQ(endRecord(), "hung, given what is left\n");
}

// The road's own steps set aside (the power-off splash's second,
// systemctl's run) take nothing of its budget: the end's stops after them
// have what the road's waits left, and no more than that, however long the
// steps took.
TEST(ProgramEndStops, TheRoadsStepsSetAsideLeaveTheEndsStopsTheirBudget)
{
    TempRoot root;
    if (qEnvironmentVariableIsSet(kChild)) {
        noteExitHandlers();
        qputenv(ProgramEnd::kStopBoundVariable, "1000");
        const bool spent = qgetenv(kChild) == "spent";
        new ProgramEnd::Ending;  // the road's, alive to the end
        std::this_thread::sleep_for(std::chrono::milliseconds(spent ? 1100 : 300));  // the road's waits
        {
            const ProgramEnd::Aside splash;
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        new ProgramEnd::Stop("camera", ProgramEnd::Tier::Device, [](int waitMs) {
            noteEnd(waitMs == 0 ? "given nothing" : waitMs >= 500 && waitMs <= 700 ? "given what the waits left"
                                                                                    : "given something else");
            return true;
        });
        ProgramEnd::end(kCode);
    }
    EXPECT_EQ(runChild("left"), kCode);
    EXPECT_EQ(endRecord(), "given what the waits left\nexit handlers\n");
    EXPECT_EQ(runChild("spent"), kCode);
    EXPECT_EQ(endRecord(), "given what the waits left\nexit handlers\ngiven nothing\nexit handlers\n");
}

// An ending's budget belongs to it: while it lives every stop bound is what
// is left of it (nothing once it has run out), and after it the whole bound
// again, for the next road.
TEST(ProgramEndEnding, EachWaitTakesWhatIsLeftOfItsBudget)
{
    TempRoot root;
    const struct {
        const char* bound;
        int passedMs;
        int mostMs;
        int leastMs;
    } cases[] = {
        {"60000", 100, 60000 - 100, 1},
        {"50", 100, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        qputenv(ProgramEnd::kStopBoundVariable, c.bound);
        const int whole = ProgramEnd::stopBoundMs();
        EXPECT_EQ(whole, QByteArray(c.bound).toInt());
        EXPECT_FALSE(ProgramEnd::isEnding());
        {
            ProgramEnd::Ending ending;
            EXPECT_TRUE(ProgramEnd::isEnding());
            std::this_thread::sleep_for(std::chrono::milliseconds(c.passedMs));
            const int left = ProgramEnd::stopBoundMs();
            EXPECT_LE(left, c.mostMs);
            EXPECT_GE(left, c.leastMs);
        }
        EXPECT_FALSE(ProgramEnd::isEnding());
        EXPECT_EQ(ProgramEnd::stopBoundMs(), whole);
    }
    qunsetenv(ProgramEnd::kStopBoundVariable);
}

// A step's share keeps that step to its part of the bound, on its own
// thread only: nested, the smaller rest holds; within an ending that has less
// left, the ending's rest; once it is gone, the whole bound again.
TEST(ProgramEndEnding, AShareKeepsAStepToItsPartOfTheBound)
{
    TempRoot root;
    qputenv(ProgramEnd::kStopBoundVariable, "60000");
    const auto onAnotherThread = [] {
        int bound = -1;
        std::thread([&bound] { bound = ProgramEnd::stopBoundMs(); }).join();
        return bound;
    };
    {
        const ProgramEnd::Share half(2);
        EXPECT_LE(ProgramEnd::stopBoundMs(), 30000);
        EXPECT_GT(ProgramEnd::stopBoundMs(), 20000);
        {
            const ProgramEnd::Share fifth(5);
            EXPECT_LE(ProgramEnd::stopBoundMs(), 12000);
            EXPECT_GT(ProgramEnd::stopBoundMs(), 2000);
            EXPECT_EQ(onAnotherThread(), 60000) << "another thread's waits are not the step's";
        }
        EXPECT_GT(ProgramEnd::stopBoundMs(), 12000) << "the outer share again";
    }
    EXPECT_EQ(ProgramEnd::stopBoundMs(), 60000);

    qputenv(ProgramEnd::kStopBoundVariable, "1000");
    {
        const ProgramEnd::Ending ending;
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        const ProgramEnd::Share half(2);
        EXPECT_LE(ProgramEnd::stopBoundMs(), 100) << "no more than the ending has left";
    }
    qunsetenv(ProgramEnd::kStopBoundVariable);
}

}  // namespace
