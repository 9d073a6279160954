// The insert host: tempo from the BPM source deck, the tap tempo or 120; the one-second tap hold that
// leaves tap mode or arms the source select; source selectors and slot assignment.

#include <memory>
#include <vector>

#include "audio/insert.h"
#include "foundation/clock.h"
#include "tests/bus/bus_fixture.h"

namespace {

uint32_t g_now = 5000;
uint32_t Now() { return g_now; }

class TestInsert : public CInsert {
public:
    using CInsert::CInsert;
    void ReapplyOnState() override {}
    void TempoChanged() override { ++tempoChanges; }
    int tempoChanges = 0;
};

class AssignmentCodes : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message == kEffectAssignmentChanged)
            codes.push_back(static_cast<int>(value));
        return true;
    }
    std::vector<int> codes;
};

class FakeSlot : public CInsertSlot {
public:
    explicit FakeSlot(int deck) : m_deck(deck) {}
    bool Takes(int event, int deck) override { return event == kEffectSingleSouceAssign && deck == m_deck; }
    void TakeInsert(CInsert* insert) override { holder = insert; }
    void ReleaseInsert(CInsert* insert) override
    {
        if (holder == insert)
            holder = nullptr;
    }
    bool Holds(const CInsert* insert) override { return holder == insert; }
    bool IsAssignedTo(int id) override { return holder && holder->GetInsertId() == id; }
    CInsert* holder = nullptr;

private:
    int m_deck;
};

class InsertTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        g_now = 5000;
        SetMillisecondSource(&Now);
        gMessageDispatcher->Register(kEffectAssignmentChanged, &m_codes);
    }
    void TearDown() override
    {
        gMessageDispatcher->Unregister(kEffectAssignmentChanged, &m_codes);
        SetMillisecondSource(nullptr);
        BusTest::TearDown();
    }
    void Press(int event, int deck, int property, int value = 1)
    {
        SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, deck, value, property));
    }
    void TapAt(CInsert& insert, uint32_t ms)
    {
        g_now = ms;
        insert.OnTap(true);
        insert.OnTap(false);
    }

    AssignmentCodes m_codes;
};

}  // namespace

TEST_F(InsertTest, TempoFromTheSourceDeckWith120AsFallback)
{
    TestInsert insert(1);
    EXPECT_EQ(insert.UpdateTempo(), 120.0f);  // no deck tempo yet
    EXPECT_EQ(insert.tempoChanges, 1);
    insert.SetPitchedTempo(0, 126.0f);
    EXPECT_EQ(insert.GetTempo(), 126.0f);
    insert.SetBPMDeck(2);  // deck 2 has no tempo
    EXPECT_EQ(insert.GetTempo(), 120.0f);
    insert.SetPitchedTempo(2, 90.5f);
    EXPECT_EQ(insert.GetTempo(), 90.5f);
    int changes = insert.tempoChanges;
    insert.UpdateTempo();
    EXPECT_EQ(insert.tempoChanges, changes);  // unchanged tempo: no hook
}

TEST_F(InsertTest, TappedTempoAndTheOneSecondHold)
{
    TestInsert insert(0);
    insert.SetPitchedTempo(0, 90.0f);
    TapAt(insert, 5000);
    TapAt(insert, 5500);
    EXPECT_FALSE(insert.IsTapMode());
    TapAt(insert, 6000);
    EXPECT_TRUE(insert.IsTapMode());
    EXPECT_EQ(insert.GetTempo(), 120.0f);

    // Held for a second in tap mode: back to the deck's tempo, source select not armed.
    g_now = 6500;
    insert.OnTap(true);
    g_now = 7499;
    gTaskList->RunDue();
    EXPECT_TRUE(insert.IsTapMode());
    g_now = 7500;
    gTaskList->RunDue();
    EXPECT_FALSE(insert.IsTapMode());
    EXPECT_EQ(insert.GetTempo(), 90.0f);
    EXPECT_FALSE(insert.IsSourceSelectArmed());
    insert.OnTap(false);

    // Held outside tap mode: arms the source select; the next assignment press picks the deck.
    g_now = 9000;
    insert.OnTap(true);
    g_now = 10000;
    gTaskList->RunDue();
    EXPECT_TRUE(insert.IsSourceSelectArmed());
    EXPECT_FALSE(insert.IsTapActive());
    insert.OnTap(false);
    insert.SetPitchedTempo(2, 133.0f);
    Press(kEffectSingleSouceAssign, 2, 0);
    EXPECT_EQ(insert.GetBPMSourceDeck(), 2);
    EXPECT_EQ(insert.GetTempo(), 133.0f);
    EXPECT_FALSE(insert.IsSourceSelectArmed());

    // Modes that forbid the source select never arm it.
    insert.SetSourceSelectAllowed(false);
    g_now = 20000;
    insert.OnTap(true);
    g_now = 21000;
    gTaskList->RunDue();
    EXPECT_FALSE(insert.IsSourceSelectArmed());
    insert.OnTap(false);
}

TEST_F(InsertTest, SourceSelectorsAssignAuxOrMasterMix)
{
    TestInsert insert(3);
    auto select = [&](int event, int value) {
        std::unique_ptr<UserIO_IntMessageData> record(NewUserIOIntMessage(event, kDefaultDecks, 0, value, 3));
        return insert.Handle(event, record.get());
    };
    EXPECT_TRUE(select(kEffectSourceSelector, 2));
    EXPECT_TRUE(insert.IsAuxAssigned());
    EXPECT_TRUE(select(kEffectSourceSelectorPioneer, 2));
    EXPECT_FALSE(insert.IsAuxAssigned());
    EXPECT_TRUE(select(kEffectSourceSelectorPioneer, 3));
    EXPECT_TRUE(insert.IsAuxAssigned());
    EXPECT_TRUE(select(kEffectSourceSelector, 3));
    EXPECT_FALSE(insert.IsAuxAssigned());
    EXPECT_EQ(m_codes.codes, (std::vector<int>{1, 0, 1, 0}));

    // Another insert's property is ignored.
    std::unique_ptr<UserIO_IntMessageData> other(NewUserIOIntMessage(kEffectSourceSelector, kDefaultDecks, 0, 2, 1));
    EXPECT_FALSE(insert.Handle(kEffectSourceSelector, other.get()));
    Press(kEffectAuxAssign, 0, 1);
    EXPECT_EQ(m_codes.codes.size(), 4u);
}

TEST_F(InsertTest, AssignmentPressTakesAndReleasesTheSlot)
{
    TestInsert insert(0);
    FakeSlot deck1(1);
    FakeSlot deck2(2);
    insert.AddSlot(&deck1);
    insert.AddSlot(&deck2);
    insert.SetPitchedTempo(1, 100.0f);

    Press(kEffectSingleSouceAssign, 1, 0);
    EXPECT_EQ(deck1.holder, &insert);
    EXPECT_EQ(deck2.holder, nullptr);
    EXPECT_EQ(insert.GetCurrentSlot(), &deck1);
    EXPECT_EQ(insert.GetBPMSourceDeck(), 1);
    EXPECT_EQ(insert.GetTempo(), 100.0f);
    Press(kEffectSingleSouceAssign, 1, 0, 0);  // a release does nothing
    EXPECT_EQ(deck1.holder, &insert);

    // With a slot assigned the insert is not passed through.
    insert.SyncPassThrough(false);
    EXPECT_FALSE(insert.IsPassThrough());

    Press(kEffectSingleSouceAssign, 1, 0);
    EXPECT_EQ(deck1.holder, nullptr);
    EXPECT_EQ(insert.GetCurrentSlot(), nullptr);
    EXPECT_EQ(m_codes.codes, (std::vector<int>{3, 3}));

    insert.SyncPassThrough(false);
    EXPECT_TRUE(insert.IsPassThrough());

    insert.RemoveSlot(&deck1);
    insert.RemoveSlot(&deck2);

    // The multi-assign press toggles the deck's slot; the first deck assigned becomes the tempo source.
    TestInsert multi(1);
    FakeSlot slot(2);
    multi.AddSlot(&slot);
    Press(kEffectMultiSouceAssign, 2, 1);
    EXPECT_EQ(slot.holder, &multi);
    EXPECT_EQ(multi.GetSingleAssignDeck(), 2);
    EXPECT_EQ(multi.GetBPMSourceDeck(), 2);
    Press(kEffectMultiSouceAssign, 2, 1);
    EXPECT_EQ(slot.holder, nullptr);
    EXPECT_EQ(multi.GetSingleAssignDeck(), -1);
    multi.RemoveSlot(&slot);
}

TEST_F(InsertTest, StoredAssignmentIsReplayedAtConstruction)
{
    Press(kEffectSingleSouceAssign, 3, 2);
    TestInsert insert(2);
    // No slots: nothing to take, but the press was replayed and reported.
    EXPECT_EQ(m_codes.codes, (std::vector<int>{2}));
}
