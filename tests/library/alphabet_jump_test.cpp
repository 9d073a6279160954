// The touch strip's alphabet jump: jump fractions, sort rotations at the strip's ends with their
// repeat guard, the indicators and the shared shift mask, on an injected clock.
#include "library/alphabet_jump_manager.h"

#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/clock.h"
#include "tests/support/bus_singletons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Milliseconds on the test's clock. It moves only where a test adds to it, so the time limits
// below are hit exactly and nothing has to sleep.
uint32_t g_now = 1000;
uint32_t Now() { return g_now; }

// Every event the manager sends, with its deck set and value.
class Sent : public CUserIOMessageReceiver {
public:
    Sent() : CUserIOMessageReceiver(0, nullptr) {}
    // Jumps are stored by value and the other events by id alone, so Count() finds no
    // kAlphabetJump; tests look in jumps for those.
    bool Handle(int event, UserIO_MessageData* record) override
    {
        if (event == kAlphabetJump)
            jumps.push_back(record->GetFloat());
        else
            events.push_back(event);
        return true;
    }
    std::vector<float> jumps;
    std::vector<int> events;
};

class AlphabetJumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        SetMillisecondSource(&Now);
        g_now = 1000;
        // The mask belongs to the class, not to one manager, so a shift still held at the end of
        // one test would otherwise carry over into the next.
        CAlphabetJumpManager::ResetShiftMask();
        manager = std::make_unique<CAlphabetJumpManager>(kDefaultDecks, nullptr);
        for (int event : {kAlphabetJump, kAlphabetJumpDeselect, kPioneerSortRotateFwd, kPioneerSortRotateRev})
            RegisterUserIOReceiver(event, &sent, -1, kDefaultDecks);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the receiver leaves the bus and the manager is destroyed while
        // the bus singletons still exist.
        for (int event : {kAlphabetJump, kAlphabetJumpDeselect, kPioneerSortRotateFwd, kPioneerSortRotateRev})
            UnregisterUserIOReceiver(event, &sent, -1, kDefaultDecks);
        manager.reset();
        SetMillisecondSource(nullptr);
        nuvio_test::DeleteBusSingletons();
    }

    void Touch(int deck, int value) { SendUserIOInt(kTouchSearchStrip, deck, value, kDefaultDecks, true); }
    void Shift(int deck, int value) { SendUserIOInt(kShift, deck, value, kDefaultDecks, true); }
    // Reads an indicator as the hardware output would. The caller owns the returned record, and -1
    // stands for no record, so an expected 0 also proves that the manager answered.
    int Output(int id)
    {
        std::unique_ptr<UserIO_MessageData> record(manager->GetOutput(nullptr, id, 0, 0));
        return record ? record->GetInt() : -1;
    }
    int Count(int event) { return int(std::count(sent.events.begin(), sent.events.end(), event)); }

    std::unique_ptr<CAlphabetJumpManager> manager;
    Sent sent;
};

}  // namespace

TEST_F(AlphabetJumpTest, PositionsInsideTheRangeJumpToTheirFraction)
{
    // The part from 0.005 to 0.99 is stretched over 0 to 1, and both limits still jump: 0.5 gives
    // (0.5 - 0.005) / (0.99 - 0.005) = 0.5025.
    const std::pair<float, float> cases[] = {{0.005f, 0.0f}, {0.99f, 1.0f}, {0.5f, 0.5025f}};
    Touch(0, 1);
    for (auto [position, fraction] : cases) {
        manager->SetPosition(position);
        manager->StripMoved(0, kDefaultDecks);
        ASSERT_FALSE(sent.jumps.empty());
        EXPECT_NEAR(sent.jumps.back(), fraction, 0.0005f) << position;
    }
    // One jump for each move, and no deselect or rotation even at the two limits.
    EXPECT_EQ(sent.jumps.size(), 3u);
    EXPECT_TRUE(sent.events.empty());
}

TEST_F(AlphabetJumpTest, TheStripsEndsRotateOnlyWhenTheTouchBeganThere)
{
    Touch(0, 1);
    manager->SetPosition(0.999f);
    manager->StripMoved(0, kDefaultDecks);
    EXPECT_EQ(Count(kAlphabetJumpDeselect), 1);
    EXPECT_EQ(Count(kPioneerSortRotateFwd), 1);

    // A touch that begins inside and slides past the end does nothing.
    Touch(0, 0);
    Touch(0, 1);
    g_now += 1000;
    // The position is still 0.999 when this touch lands; the first move, at 0.5, makes it a touch
    // that began inside.
    manager->SetPosition(0.5f);
    manager->StripMoved(0, kDefaultDecks);
    manager->SetPosition(0.995f);
    EXPECT_FALSE(manager->StripMoved(0, kDefaultDecks));
    EXPECT_EQ(Count(kPioneerSortRotateFwd), 1);

    // The bottom end rotates backwards (once the repeat time since the last jump has passed).
    Touch(0, 0);
    Touch(0, 1);
    manager->SetPosition(0.001f);
    manager->StripMoved(0, kDefaultDecks);
    // The clock has stood at 2000 since the slide above, so this move comes too early even though
    // the last rotation was at 1000. At exactly kRotateRepeatMs later the same move rotates, so
    // the limit itself counts as passed.
    EXPECT_EQ(Count(kPioneerSortRotateRev), 0);
    g_now += CAlphabetJumpManager::kRotateRepeatMs;
    manager->StripMoved(0, kDefaultDecks);
    EXPECT_EQ(Count(kPioneerSortRotateRev), 1);
}

TEST_F(AlphabetJumpTest, RotationsCloserThanTheRepeatTimeSendOnce)
{
    Touch(0, 1);
    manager->SetPosition(0.999f);
    // Advance and the total of rotations expected after it. The clock reads 1000, 1150 and 1400:
    // the first move rotates, the one 150 ms later is held back, and the third is late enough.
    const std::pair<uint32_t, int> steps[] = {{0, 1}, {150, 1}, {250, 2}};
    for (auto [advance, rotations] : steps) {
        g_now += advance;
        manager->StripMoved(0, kDefaultDecks);
        EXPECT_EQ(Count(kPioneerSortRotateFwd), rotations) << advance;
    }
    // The guard holds back only the rotation; the deselect goes out on each of the three moves.
    EXPECT_EQ(Count(kAlphabetJumpDeselect), 3);
}

TEST_F(AlphabetJumpTest, RotateIndicatorStaysLitForASecondInItsDirection)
{
    Touch(0, 1);
    manager->SetPosition(0.999f);
    manager->StripMoved(0, kDefaultDecks);
    EXPECT_EQ(Output(kPioneerSortRotateFwd), 1);
    EXPECT_EQ(Output(kPioneerSortRotateRev), 0);
    // Exactly 1000 ms after the rotation the light is still on; it goes out at 1001 ms.
    g_now += 1000;
    EXPECT_EQ(Output(kPioneerSortRotateFwd), 1);
    g_now += 1;
    EXPECT_EQ(Output(kPioneerSortRotateFwd), 0);
}

TEST_F(AlphabetJumpTest, ShiftMaskIsSharedAndAnyReleaseClearsIt)
{
    // Made before any touch or shift is sent, so both managers see the same events.
    CAlphabetJumpManager other(kDefaultDecks, nullptr);
    EXPECT_FALSE(manager->IsShiftActive());
    Touch(0, 1);
    Shift(0, 1);
    Shift(1, 1);
    EXPECT_TRUE(manager->IsShiftActive());
    EXPECT_TRUE(other.IsShiftActive());
    // Releasing one deck's shift clears every deck's.
    Shift(1, 0);
    EXPECT_FALSE(manager->IsShiftActive());
    EXPECT_FALSE(other.IsShiftActive());
    Shift(0, 1);
    // This read matters beyond its value: it stores the shift state in this manager, while the
    // other one is never read. That is why their answers differ once the strip is released.
    EXPECT_EQ(Output(kAlphabetJump), 1);
    // Released strip: the state stored at the last output read carries the answer.
    Touch(0, 0);
    EXPECT_TRUE(manager->IsShiftActive());
    EXPECT_FALSE(other.IsShiftActive());
    // The strip is still released here, so this shows that letting go of shift clears the stored
    // state as well as the mask.
    Shift(0, 0);
    EXPECT_FALSE(manager->IsShiftActive());
}
