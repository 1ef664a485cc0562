#include "CameraTestSupport.h"
#include "StopBound.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"

#include "platform/SimulatedVideo.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using platform::SimulatedVideo;

namespace {

constexpr int kWaitMs = 20000;

// The driver stuck in a call answers again once the test says so, or after
// kWaitMs at the latest: a call that waits for it instead of giving up then
// comes back, too late to pass for one that gave up.
class DriverAnswersLater
{
public:
    DriverAnswersLater()
        : m_thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_told.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_answer; });
            m_answered = SimulatedVideo::setFaults({});
        })
    {
    }
    ~DriverAnswersLater() { static_cast<void>(answer()); }  // told by the test already, or its failure is reported
    DriverAnswersLater(const DriverAnswersLater&) = delete;
    DriverAnswersLater& operator=(const DriverAnswersLater&) = delete;

    // The driver answers from now on; false when its fault could not be taken away.
    [[nodiscard]] bool answer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answer = true;
        }
        m_told.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_answered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_told;
    bool m_answer = false;    // under m_mutex: the test said so
    bool m_answered = false;  // the thread's; read once it is joined
    std::thread m_thread;     // declared last: it starts once the rest is made
};

// An owner of its own slot whose objects are made through the seam: each
// is told whether its device opens (`opens`, by the number of objects made
// before it) and noted with the time it was made.
class CameraOwnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CameraOwner::seams() = CameraOwner::Seams();
        CameraOwner::seams().retryPauseMs = 0;
        CameraOwner::seams().makeCamera = [this] {
            SimulatedVideo::Faults faults;
            faults.openFailure = !opens(int(made.size()));
            EXPECT_TRUE(SimulatedVideo::setFaults(faults));
            made.push_back(clock.elapsed());
            return new OV5642Camera;
        };
        clock.start();
    }

    void TearDown() override
    {
        owner.discard();
        EXPECT_TRUE(SimulatedVideo::setFaults({}));
        CameraOwner::seams() = CameraOwner::Seams();
    }

    // The driver stops answering the stream-off of an open camera, whose
    // close then gives up: the camera is stranded.
    void strand()
    {
        ASSERT_TRUE(owner.open(1, ""));
        SimulatedVideo::Faults faults;
        faults.hang = SimulatedVideo::Hang::StreamOff;
        ASSERT_TRUE(SimulatedVideo::setFaults(faults));
        ASSERT_FALSE(slot->close(50));
        ASSERT_TRUE(slot->isStranded());
    }

    // Once the driver answers again the stranded camera is closed and stranded no more.
    void release()
    {
        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        EXPECT_TRUE(slot->close(kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([] { return !OV5642Camera::anyStranded(); }, kWaitMs));
    }

    CameraRoot root;
    OV5642Camera* slot = nullptr;
    CameraOwner owner{slot};
    std::function<bool(int madeBefore)> opens = [](int) { return true; };
    std::vector<qint64> made;  // when each object was made
    QElapsedTimer clock;
};

// Up to three attempts, each after the first with a new object; the last
// one's reason when none opens.
TEST_F(CameraOwnerTest, OpenTriesUpToThreeObjectsAndSaysWhyItGaveUp)
{
    const struct
    {
        int failures;  // of the objects made first
        bool opened;
        int made;
    } cases[] = {{0, true, 1}, {1, true, 2}, {2, true, 3}, {3, false, 3}, {4, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        made.clear();
        opens = [&c](int madeBefore) { return madeBefore >= c.failures; };

        EXPECT_EQ(owner.open(1, kova::kCalibrationBfnIni), c.opened);

        EXPECT_EQ(int(made.size()), c.made);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(owner.camera(), slot);
        EXPECT_EQ(owner.isRunning(), c.opened);
        if (c.opened) {
            EXPECT_EQ(slot->width(), 1280);
            EXPECT_TRUE(owner.errorString().isEmpty()) << owner.errorString().toStdString();
        } else {
            EXPECT_FALSE(owner.errorString().isEmpty());
            EXPECT_EQ(owner.errorString(), slot->errorString()) << "the last attempt's reason";
        }
        owner.discard();
        EXPECT_EQ(slot, nullptr);
    }
}

// The pause comes between a failed object and the next one, not before the first.
TEST_F(CameraOwnerTest, AttemptsPauseBeforeEachNewObject)
{
    constexpr int kPauseMs = 150;
    CameraOwner::seams().retryPauseMs = kPauseMs;
    opens = [](int) { return false; };
    EXPECT_FALSE(owner.open(1, ""));
    ASSERT_EQ(made.size(), 3u);
    for (std::size_t i = 1; i < made.size(); ++i)
        EXPECT_GE(made[i] - made[i - 1], kPauseMs) << "object " << i + 1;
}

// The first attempt uses the object held: the start-up's, or the one a close left.
TEST_F(CameraOwnerTest, OpenUsesTheObjectHeldFirst)
{
    owner.make();
    OV5642Camera* const first = slot;
    owner.make();
    EXPECT_EQ(slot, first) << "a second object made over the first";
    EXPECT_TRUE(owner.open(1, ""));
    EXPECT_EQ(slot, first);
    EXPECT_EQ(made.size(), 1u);
}

// Objects the owner makes by itself belong to its parent (the verifier's
// window finds its camera among its children).
TEST_F(CameraOwnerTest, ObjectsMadeWithoutTheSeamAreChildrenOfTheParent)
{
    CameraOwner::seams().makeCamera = nullptr;
    QObject window;
    OV5642Camera* camera = nullptr;
    CameraOwner windows(camera, &window);
    windows.make();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->parent(), &window);
    windows.discard();
    EXPECT_EQ(camera, nullptr);
    EXPECT_TRUE(window.children().isEmpty());
}

// The one close: nothing to do without a running camera; a running one
// closed; one whose stream-off is refused failed, but not stranded: it
// opens again; one whose driver does not answer within the bound given up
// on and stranded, which the next open says.
TEST_F(CameraOwnerTest, CloseSaysWhatItCameTo)
{
    EXPECT_EQ(owner.close(), CameraOwner::Closing::NotRunning) << "no object";
    owner.make();
    EXPECT_EQ(owner.close(), CameraOwner::Closing::NotRunning) << "never opened";
    ASSERT_TRUE(owner.open(1, ""));
    EXPECT_EQ(owner.close(), CameraOwner::Closing::Closed);
    EXPECT_FALSE(owner.isRunning());

    ASSERT_TRUE(owner.open(1, ""));
    SimulatedVideo::Faults refused;
    refused.streamOffFailure = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(refused));
    EXPECT_EQ(owner.close(), CameraOwner::Closing::Failed) << "a stream-off refused";
    EXPECT_FALSE(owner.isRunning());
    EXPECT_FALSE(slot->isStranded()) << "the driver answered";
    ASSERT_TRUE(SimulatedVideo::setFaults({}));

    const ScopedStopBound bound(ScopedStopBound::kHours);
    ASSERT_TRUE(owner.open(1, ""));
    SimulatedVideo::Faults faults;
    faults.hang = SimulatedVideo::Hang::StreamOff;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    DriverAnswersLater driver;
    EXPECT_EQ(owner.close(50), CameraOwner::Closing::Failed);
    const bool stranded = slot->isStranded();
    EXPECT_FALSE(owner.open(1, ""));
    ASSERT_TRUE(driver.answer());
    EXPECT_TRUE(stranded) << "the driver waited for past the bound";
    EXPECT_EQ(owner.errorString(), "the camera's driver has not answered: it opens no more");
    EXPECT_TRUE(QTest::qWaitFor([] { return !OV5642Camera::anyStranded(); }, kWaitMs));
}

// The rest after a close follows the caller's rule: after a camera that
// ran (closed or given up), after a close that closed it, always, or never.
TEST_F(CameraOwnerTest, CloseRestsAfterTheOutcomesItsRuleNames)
{
    using Closing = CameraOwner::Closing;
    using Rest = CameraOwner::Rest;
    std::vector<int> rests;
    CameraOwner::seams().rest = [&rests](int ms) { rests.push_back(ms); };
    struct Case
    {
        const char* rule;
        Rest rest;
        bool afterNotRunning, afterClosed, afterFailed;
    };
    const Case cases[] = {
        {"never", Rest(), false, false, false},
        {"if it ran", Rest::ifItRan(7), false, true, true},
        {"if closed", Rest::ifClosed(7), false, true, false},
        {"always", Rest::always(7), true, true, true},
    };
    const auto restsAfter = [&rests](bool expected) {
        return rests == (expected ? std::vector<int>{7} : std::vector<int>{});
    };
    const ScopedStopBound bound(ScopedStopBound::kHours);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        rests.clear();
        EXPECT_EQ(owner.close(ProgramEnd::stopBoundMs(), c.rest), Closing::NotRunning);
        EXPECT_TRUE(restsAfter(c.afterNotRunning)) << "no camera ran";

        ASSERT_TRUE(owner.open(1, ""));
        rests.clear();
        EXPECT_EQ(owner.close(ProgramEnd::stopBoundMs(), c.rest), Closing::Closed);
        EXPECT_TRUE(restsAfter(c.afterClosed)) << "closed";

        ASSERT_TRUE(owner.open(1, ""));
        SimulatedVideo::Faults faults;
        faults.hang = SimulatedVideo::Hang::StreamOff;
        ASSERT_TRUE(SimulatedVideo::setFaults(faults));
        rests.clear();
        EXPECT_EQ(owner.close(50, c.rest), Closing::Failed);
        EXPECT_TRUE(restsAfter(c.afterFailed)) << "given up";
        ASSERT_NO_FATAL_FAILURE(release());
    }
}

// A switch of mode reopens the object held, once, from the thread of the
// work that has the camera to itself: no object is made or deleted, and
// one that does not open says why.
TEST_F(CameraOwnerTest, ReopenSwitchesTheObjectHeldOnce)
{
    EXPECT_FALSE(owner.reopen(2, "")) << "no object";
    EXPECT_EQ(owner.errorString(), "no camera object");
    ASSERT_TRUE(owner.open(1, ""));
    OV5642Camera* const held = slot;
    made.clear();

    bool reopened = false;
    std::thread work([&] { reopened = owner.reopen(2, kova::kCalibrationBfnIni); });
    work.join();
    EXPECT_TRUE(reopened) << owner.errorString().toStdString();
    EXPECT_EQ(slot, held);
    EXPECT_TRUE(owner.isRunning());
    EXPECT_EQ(slot->width(), 2592);
    EXPECT_TRUE(owner.errorString().isEmpty());

    SimulatedVideo::Faults faults;
    faults.streamOnFailure = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    EXPECT_FALSE(owner.reopen(1, ""));
    EXPECT_EQ(slot, held);
    EXPECT_FALSE(owner.isRunning());
    EXPECT_EQ(owner.errorString(), "VIDIOC_STREAMON: Input/output error");
    EXPECT_TRUE(made.empty()) << "an object made by a switch";
}

// A camera whose driver does not answer is let go, never deleted under the
// call that still uses it, and discard keeps to the bound it is handed:
// a camera a close stranded before, and a running one whose stream-off hangs
// in the discard's own close. Once the driver answers, the camera is freed
// on the owner's thread.
TEST_F(CameraOwnerTest, DiscardLetsACameraWhoseDriverDoesNotAnswerGo)
{
    const ScopedStopBound bound(ScopedStopBound::kHours);
    for (const bool strandedBefore : {true, false}) {
        SCOPED_TRACE(strandedBefore ? "stranded before" : "the stream-off hangs in the discard");
        ASSERT_TRUE(owner.open(1, ""));
        const QPointer<OV5642Camera> camera(slot);
        SimulatedVideo::Faults faults;
        faults.hang = SimulatedVideo::Hang::StreamOff;
        ASSERT_TRUE(SimulatedVideo::setFaults(faults));
        DriverAnswersLater driver;
        if (strandedBefore) {
            ASSERT_FALSE(slot->close(50));
        }

        owner.discard(50);

        EXPECT_EQ(slot, nullptr);
        const bool letGo = camera && camera->isStranded();
        ASSERT_TRUE(driver.answer());
        EXPECT_TRUE(letGo) << "deleted, or the driver waited for past the bound";
        EXPECT_TRUE(QTest::qWaitFor([&] { return camera.isNull(); }, kWaitMs)) << "freed once the driver answers";
    }
}

// While a camera is stranded, or once the program is ending, nothing is
// tried: no new object, no wait on the device; the reason is told.
TEST_F(CameraOwnerTest, NothingIsTriedWhileACameraIsStrandedOrTheProgramEnds)
{
    {
        SCOPED_TRACE("stranded");
        ASSERT_NO_FATAL_FAILURE(strand());
        OV5642Camera* const stranded = slot;
        made.clear();
        EXPECT_FALSE(owner.open(1, ""));
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(slot, stranded) << "the stranded one is kept";
        EXPECT_EQ(owner.errorString(), "the camera's driver has not answered: it opens no more");
        ASSERT_NO_FATAL_FAILURE(release());
    }
    {
        SCOPED_TRACE("ending");
        owner.discard();
        made.clear();
        const ProgramEnd::Ending ending;
        EXPECT_FALSE(owner.open(1, ""));
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(owner.errorString(), "a power-off is under way: the camera is not tried");
    }
}

// A camera that failed is renewed: the object goes first (closed if it
// runs), and the caller's open then finds an empty slot; once the program
// is ending the object goes and nothing is tried.
TEST_F(CameraOwnerTest, RenewDiscardsTheObjectThenOpensThroughTheCaller)
{
    const struct
    {
        const char* name;
        bool ending;
        bool opens;
        CameraOwner::Renewal renewal;
    } cases[] = {
        {"opens", false, true, CameraOwner::Renewal::Running},
        {"not detected", false, false, CameraOwner::Renewal::NotRunning},
        {"ending", true, true, CameraOwner::Renewal::Ending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(owner.open(1, ""));
        const QPointer<OV5642Camera> failed(slot);
        std::unique_ptr<ProgramEnd::Ending> ending;
        if (c.ending)
            ending = std::make_unique<ProgramEnd::Ending>();
        opens = [&c](int) { return c.opens; };
        int calls = 0;
        bool emptyAtTheCall = false;

        const CameraOwner::Renewal renewal = owner.renew([&] {
            ++calls;
            emptyAtTheCall = slot == nullptr;
            return owner.open(1, "");
        });

        EXPECT_EQ(renewal, c.renewal);
        EXPECT_TRUE(failed.isNull()) << "the failed object kept";
        EXPECT_EQ(calls, c.ending ? 0 : 1);
        EXPECT_EQ(emptyAtTheCall, !c.ending);
        EXPECT_EQ(owner.isRunning(), c.renewal == CameraOwner::Renewal::Running);
        EXPECT_EQ(owner.errorString().isEmpty(), c.renewal == CameraOwner::Renewal::Running);
        owner.discard();
        opens = [](int) { return true; };
    }
}

}  // namespace
