// The user-input dispatcher on the main thread: delivery, stored values, receivers of every deck,
// and the output side: publication, views and persisted values.
#include "bus_fixture.h"

#include "bus/user_output.h"
#include "foundation/preferences.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Logs each record it is handed and answers with a fixed result, true by default. The three
// vectors grow together, so the same index in each belongs to the same delivery. Tests register it
// explicitly at the address they want.
class Handler : public CUserIOMessageReceiver {
public:
    explicit Handler(bool result = true) : CUserIOMessageReceiver(0, nullptr), m_result(result) {}
    bool Handle(int event, UserIO_MessageData* record) override
    {
        events.push_back(event);
        decks.push_back(record->deck);
        values.push_back(record->GetFloat());
        return m_result;
    }
    std::vector<int> events;
    std::vector<int> decks;
    std::vector<float> values;

private:
    bool m_result;
};

using UserIOTest = BusTest;

TEST_F(UserIOTest, SendReachesTheAddressReceiversAndOrsTheirResults)
{
    Handler yes(true), no(false), otherDeck(true);
    RegisterUserIOReceiver(kPlay, &yes, 1, kDefaultDecks);
    RegisterUserIOReceiver(kPlay, &no, 1, kDefaultDecks);
    RegisterUserIOReceiver(kPlay, &otherDeck, 2, kDefaultDecks);
    // The arguments are event, deck, value and deck set. Both receivers of deck 1 run, although
    // the first already answered true, and true OR false gives true.
    EXPECT_TRUE(SendUserIOInt(kPlay, 1, 1, kDefaultDecks, true));
    EXPECT_EQ(yes.events.size(), 1u);
    EXPECT_EQ(no.events.size(), 1u);
    EXPECT_TRUE(otherDeck.events.empty());
    UnregisterUserIOReceiver(kPlay, &yes, 1, kDefaultDecks);
    // With yes gone, only no is left to answer, so the result turns false.
    EXPECT_FALSE(SendUserIOInt(kPlay, 1, 1, kDefaultDecks, true));
    UnregisterUserIOReceiver(kPlay, &no, 1, kDefaultDecks);
    UnregisterUserIOReceiver(kPlay, &otherDeck, 2, kDefaultDecks);
}

TEST_F(UserIOTest, EventsOutsideTheListAndDecksOutsideTheSetAreRefused)
{
    Handler handler;
    // Neither registration takes effect, so there is nothing to unregister at the end.
    RegisterUserIOReceiver(kNumUserIOMessages, &handler, 0, kDefaultDecks);
    RegisterUserIOReceiver(kPlay, &handler, 4, kDefaultDecks);  // set 0 has 4 decks
    // The handler would answer true, so each false means that no receiver was called. The three
    // sends fail on the event, the deck and the deck set in turn.
    EXPECT_FALSE(SendUserIOInt(kNumUserIOMessages, 0, 1, kDefaultDecks, true));
    EXPECT_FALSE(SendUserIOInt(kPlay, 4, 1, kDefaultDecks, true));
    EXPECT_FALSE(SendUserIOInt(kPlay, 0, 1, 7, true));
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(GetUserIOValue(kPlay, 4, kDefaultDecks, 0), nullptr);
}

TEST_F(UserIOTest, ReceiversOfEveryDeckAndRecordsWithoutADeck)
{
    Handler everyDeck, deckZero;
    // Deck -1 stands for every deck of the set, so this one call puts the handler at each deck.
    RegisterUserIOReceiver(kCue, &everyDeck, -1, kAbletonDecks);
    RegisterUserIOReceiver(kCue, &deckZero, 0, kAbletonDecks);
    for (int deck = 0; deck < 8; ++deck)
        SendUserIOInt(kCue, deck, deck, kAbletonDecks, true);
    EXPECT_EQ(everyDeck.events.size(), 8u);
    // A record sent without a deck counts as deck 0: deckZero gets its second call, and 42
    // replaces the 0 that the loop stored there.
    SendUserIOInt(kCue, -1, 42, kAbletonDecks, true);
    EXPECT_EQ(deckZero.events.size(), 2u);
    // The caller owns the returned copy, hence the unique_ptr.
    std::unique_ptr<UserIO_MessageData> stored(GetUserIOValue(kCue, 0, kAbletonDecks, 0));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetInt(), 42);
    // Leaving with -1 undoes all the deck registrations at once. The count had reached 9, eight
    // from the loop and one from the record without a deck, and the send to deck 5 must not raise
    // it.
    UnregisterUserIOReceiver(kCue, &everyDeck, -1, kAbletonDecks);
    SendUserIOInt(kCue, 5, 1, kAbletonDecks, true);
    EXPECT_EQ(everyDeck.events.size(), 9u);
    UnregisterUserIOReceiver(kCue, &deckZero, 0, kAbletonDecks);
}

TEST_F(UserIOTest, StoredValuesAreTheLatestPerPropertyAndHandedOutAsCopies)
{
    // Here the deck set comes before the deck, the other way round from SendUserIOInt, and the
    // property comes last.
    SendUserIOMessage(kEQGain, NewUserIOFloatMessage(kEQGain, kDefaultDecks, 2, 0.25f, 0));
    SendUserIOMessage(kEQGain, NewUserIOFloatMessage(kEQGain, kDefaultDecks, 2, 0.5f, 0));
    SendUserIOMessage(kEQGain, NewUserIOFloatMessage(kEQGain, kDefaultDecks, 2, 0.9f, 20));  // beyond the first array
    SendUserIOMessage(kEQGain, NewUserIOFloatMessage(kEQGain, kDefaultDecks, 2, 0.1f, -1));  // counts as 0
    // Property 0 received 0.25, then 0.5, then 0.1 through property -1, so 0.1 is the latest.
    // Property 20 is stored separately and keeps 0.9.
    std::unique_ptr<UserIO_MessageData> first(GetUserIOValue(kEQGain, 2, kDefaultDecks, 0));
    std::unique_ptr<UserIO_MessageData> far(GetUserIOValue(kEQGain, 2, kDefaultDecks, 20));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(far, nullptr);
    EXPECT_FLOAT_EQ(first->GetFloat(), 0.1f);
    EXPECT_FLOAT_EQ(far->GetFloat(), 0.9f);
    // Storing property 20 does not invent values for the ones in between: 5 was never sent and
    // reads as null.
    EXPECT_EQ(GetUserIOValue(kEQGain, 2, kDefaultDecks, 5), nullptr);
    // An absurd property from a layout is delivered but not stored.
    Handler handler;
    RegisterUserIOReceiver(kEQGain, &handler, 2, kDefaultDecks);
    // The true comes from the handler, so the record was delivered although the lookup below finds
    // nothing stored.
    EXPECT_TRUE(SendUserIOMessage(kEQGain, NewUserIOFloatMessage(kEQGain, kDefaultDecks, 2, 0.3f, 1 << 30)));
    EXPECT_EQ(GetUserIOValue(kEQGain, 2, kDefaultDecks, 1 << 30), nullptr);
    UnregisterUserIOReceiver(kEQGain, &handler, 2, kDefaultDecks);
    EXPECT_EQ(GetUserIOValue(kEQGain, 1, kDefaultDecks, 0), nullptr);
    // The copy outlives the stored record it was taken from.
    SendUserIOMessage(kEQGain, NewUserIOFloatMessage(kEQGain, kDefaultDecks, 2, 0.7f, 0));
    DeliverQueuedMessages();
    // first was taken while 0.1 was stored. The later 0.7 must neither change nor free it.
    EXPECT_FLOAT_EQ(first->GetFloat(), 0.1f);
}

TEST_F(UserIOTest, PostAlwaysQueuesAndTheQueueKeepsOrder)
{
    Handler handler;
    RegisterUserIOReceiver(kPitch, &handler, 0, kDefaultDecks);
    PostUserIOMessage(kPitch, NewUserIOFloatMessage(kPitch, 0, 0, 1.0f, 0));
    // Posting on the main thread does not call the handler, even with nothing else waiting. The
    // pending count is kept per event.
    EXPECT_EQ(gUserIOManager->GetPendingCount(kPitch), 1);
    // With a record waiting, a send from the main thread waits behind it.
    EXPECT_FALSE(SendUserIOFloat(kPitch, 0, 2.0f, kDefaultDecks, true));
    EXPECT_TRUE(handler.events.empty());
    // One tick empties the queue in the order of arrival, the posted 1.0 before the sent 2.0.
    DeliverQueuedMessages();
    EXPECT_EQ(handler.values, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(gUserIOManager->GetPendingCount(kPitch), 0);
    // With nothing waiting, the send is delivered on the spot again and returns the handler's
    // answer.
    EXPECT_TRUE(SendUserIOFloat(kPitch, 0, 3.0f, kDefaultDecks, true));
    UnregisterUserIOReceiver(kPitch, &handler, 0, kDefaultDecks);
}

TEST_F(UserIOTest, AHandlerSendingItsOwnEventDuringTheDrainStaysBehindWaitingRecords)
{
    // Answers the record 1 by sending 10 for the same event while 2 is still queued. A direct
    // delivery would give the order 1, 10, 2.
    struct Resender : CUserIOMessageReceiver {
        Resender() : CUserIOMessageReceiver(0, nullptr) {}
        bool Handle(int event, UserIO_MessageData* record) override
        {
            order.push_back(record->GetInt());
            // Limited to the value 1, so that the 10 does not send yet another record.
            if (record->GetInt() == 1)
                SendUserIOInt(kPitch, 0, 10, kDefaultDecks, true);
            return true;
        }
        std::vector<int> order;
    } handler;
    RegisterUserIOReceiver(kPitch, &handler, 0, kDefaultDecks);
    PostUserIOMessage(kPitch, NewUserIOIntMessage(kPitch, 0, 0, 1, 0));
    PostUserIOMessage(kPitch, NewUserIOIntMessage(kPitch, 0, 0, 2, 0));
    // Two ticks, so the test fixes only the order and not whether the 10 is delivered in the first
    // tick or the second.
    DeliverQueuedMessages();
    DeliverQueuedMessages();
    EXPECT_EQ(handler.order, (std::vector<int>{1, 2, 10}));
    UnregisterUserIOReceiver(kPitch, &handler, 0, kDefaultDecks);
}

// ---- outputs

class Level : public CUserOutputController, public CUserIOMessageReceiver {
public:
    // Plays both sides of an output: as a controller it is asked for its value, and as a receiver
    // it is handed the restored one. Registering it as one does not register it as the other, so
    // tests that look at restored do both.
    explicit Level(bool persisted, bool isFloat = true)
        : CUserOutputController(kDefaultDecks, nullptr), CUserIOMessageReceiver(kDefaultDecks, nullptr),
          m_persisted(persisted), m_float(isFloat)
    {
    }
    // Fills the record it is given and returns it. Each call is counted in asked, which is how
    // tests see whether an output is polled at all.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override
    {
        ++asked;
        if (m_float)
            return SetUserIOFloatMessage(working, outputId, kDefaultDecks, deck, value, property);
        // The cast cuts off the fraction, so 2.5 is reported as 2.
        return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, static_cast<int>(value), property);
    }
    char16_t* GetPersistKey(int, int deck, int property, int* persist) override
    {
        // A null key says that the output is not persisted, and persist is then left untouched.
        if (!m_persisted)
            return nullptr;
        *persist = 1;
        // Slots count from 1, so deck 0 is stored under slot 1. Tests that read the preference
        // back have to add the same one. The key is an array that its receiver frees with
        // delete[].
        return MakeSlotPreferenceKey(u"level", deck + 1, property);
    }
    bool IsFloatOutput(int) override { return m_float; }
    // What a persisted output is restored to when the store holds nothing for its key.
    float GetDefaultValue(int) override { return 0.5f; }
    // Restored values come back as ordinary input records, so they land here. The flag keeps only
    // the state of the latest record.
    bool Handle(int, UserIO_MessageData* record) override
    {
        restored.push_back(record->GetFloat());
        restoredAbsolute = record->absolute;
        return true;
    }
    // To be called before the controller is registered, as the registration creates one record per
    // deck and property.
    void SetProperties(int first, int count)
    {
        m_firstProperty = first;
        m_propertyCount = count;
    }
    float value = 0.0f;
    int asked = 0;
    std::vector<float> restored;
    bool restoredAbsolute = false;

private:
    bool m_persisted;
    bool m_float;
};

// Notes what it is shown. It gets its address either from Bind or from layout attributes and
// remembers it, because the destructor must leave the same deck and deck set.
class View : public CUserOutputView {
public:
    // Leaves the address its owner (Bind) registered it at.
    ~View() override { LeaveOwnerRegistration(m_deck, m_deckSet); }
    void OnOutput(UserIO_MessageData* record) override
    {
        seen.push_back(record->GetFloat());
        properties.push_back(record->property);
    }
    // The output and property are set before registering, so the view is complete when the
    // dispatcher first learns of it. Deck -1 binds it to every deck of the set.
    void Bind(int output, int deck, int property = 0)
    {
        m_outputId = output;
        m_property = property;
        m_deck = deck;
        RegisterUserOutputReceiver(output, this, deck, m_deckSet);
    }
    // The attributes, read for the address (deck, deckSet).
    void ReadAttributes(int count, const char16_t* const* names, const char16_t* const* values, int deck, int deckSet)
    {
        // Kept first, as AddAttribute and the destructor use this address later.
        m_deck = deck;
        m_deckSet = deckSet;
        ReadOutputAttributes(count, names, values, deck, deckSet);
    }
    // Adds a further output at the address given to ReadAttributes, which therefore has to run
    // first. Returns the id of the output, or -1 if the attribute is absent.
    int AddAttribute(const char16_t* attribute, int count, const char16_t* const* names, const char16_t* const* values)
    {
        return AddOutputAttributeAt(attribute, count, names, values, m_deck, m_deckSet);
    }
    std::vector<float> seen;
    std::vector<int> properties;

private:
    int m_deck = -1;
    int m_deckSet = kDefaultDecks;
};

TEST_F(UserIOTest, AnUnchangedValueIsPublishedOnceUntilItChangesOrANewViewArrives)
{
    Level level(false);
    View first;
    first.Bind(kMasterLevel, 0);
    level.value = 0.25f;
    // The result is the number of records created, here one deck with one property.
    EXPECT_EQ(RegisterUserOutputController(kMasterLevel, &level, 0, kDefaultDecks), 1);
    DeliverQueuedMessages();
    // The value has not changed since the tick before, so this one publishes nothing.
    DeliverQueuedMessages();
    EXPECT_EQ(first.seen, (std::vector<float>{0.25f}));
    level.value = 0.75f;
    DeliverQueuedMessages();
    EXPECT_EQ(first.seen, (std::vector<float>{0.25f, 0.75f}));
    View second;
    second.Bind(kMasterLevel, 0);
    // The arrival of a view publishes the unchanged value once more to all views of the address.
    // So first has now seen 0.25, 0.75 and 0.75 again, three in all.
    DeliverQueuedMessages();
    EXPECT_EQ(second.seen, (std::vector<float>{0.75f}));
    EXPECT_EQ(first.seen.size(), 3u);
    // The repeat happens once per arrival, not on every later tick.
    DeliverQueuedMessages();
    EXPECT_EQ(second.seen.size(), 1u);
    UnregisterUserOutputController(kMasterLevel, &level, 0, kDefaultDecks);
    EXPECT_EQ(gUserIOManager->GetOutputRecordCount(), 0);
    // The views stay; the tick after the controller left publishes nothing of it (no record freed
    // with it is read).
    level.value = 0.5f;
    DeliverQueuedMessages();
    EXPECT_EQ(first.seen.size(), 3u);
}

// A view that registers for every deck of the set (deck -1) after the controller published is told the
// current value of each deck, as a view of one deck is.
TEST_F(UserIOTest, AViewOfEveryDeckArrivingLateIsToldEachDecksValue)
{
    Level level(false);
    View early;
    early.Bind(kMasterLevel, -1);
    level.value = 0.25f;
    // Four decks with one property each make four records.
    EXPECT_EQ(RegisterUserOutputController(kMasterLevel, &level, -1, kDefaultDecks), 4);
    DeliverQueuedMessages();
    EXPECT_EQ(early.seen.size(), 4u);
    View late;
    late.Bind(kMasterLevel, -1);
    DeliverQueuedMessages();
    // One value for each deck, although none of them changed after late arrived.
    EXPECT_EQ(late.seen, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
    UnregisterUserOutputController(kMasterLevel, &level, -1, kDefaultDecks);
}

// An output that no view shows and no preference keeps is not asked for each tick; a view that
// arrives later still gets its current value, and a persisted one is kept up to date without a view.
TEST_F(UserIOTest, OnlyShownOrPersistedOutputsAreAskedForTheirValue)
{
    Level unseen(false);
    Level persisted(true);
    unseen.value = 0.25f;
    persisted.value = 0.5f;
    RegisterUserOutputController(kBoothLevel, &unseen, 0, kDefaultDecks);
    RegisterUserOutputController(kTrim, &persisted, 2, kDefaultDecks);
    for (int tick = 0; tick < 3; ++tick)
        DeliverQueuedMessages();
    EXPECT_EQ(unseen.asked, 0);
    // A persisted output is asked on each of the three ticks even without a view, because a change
    // has to reach the preferences.
    EXPECT_EQ(persisted.asked, 3);
    persisted.value = 0.75f;
    DeliverQueuedMessages();
    // Deck 2 is stored under slot 3.
    char16_t* key = MakeSlotPreferenceKey(u"level", 3, 0);
    int32_t stored = 0;
    EXPECT_TRUE(GetPreferenceInt32(key, &stored, 1));
    // Float outputs are stored as an integer in ten-thousandths: 0.75 becomes 7500.
    EXPECT_EQ(stored, 7500);
    delete[] key;

    // Set while nobody watches, so the view below can only get it if the output is asked on its
    // arrival.
    unseen.value = 0.625f;
    {
        View view;
        view.Bind(kBoothLevel, 0);
        DeliverQueuedMessages();
        EXPECT_EQ(view.seen, (std::vector<float>{0.625f}));
        unseen.value = 0.125f;
        DeliverQueuedMessages();
        EXPECT_EQ(view.seen, (std::vector<float>{0.625f, 0.125f}));
    }
    // The view was destroyed at the end of the block, so from here on the count must stand still.
    const int asked = unseen.asked;
    DeliverQueuedMessages();
    EXPECT_EQ(unseen.asked, asked);  // its view is gone
    UnregisterUserOutputController(kBoothLevel, &unseen, 0, kDefaultDecks);
    UnregisterUserOutputController(kTrim, &persisted, 2, kDefaultDecks);
}

// Each distinct value reaches the views of its own address once, for int and float outputs alike,
// and every publication is counted.
TEST_F(UserIOTest, EachDistinctValueIsPublishedOnceToItsOwnAddress)
{
    // values is fed in one entry per tick, and seen is what the view should have been shown at the
    // end.
    struct Case {
        bool isFloat;
        std::vector<float> values;  // one per tick
        std::vector<float> seen;
    };
    const Case cases[] = {
        {false, {1.0f, 1.0f, 2.0f, 2.5f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}},  // 2.5 reads as 2: no change
        {true, {0.5f, 0.5f, -0.0f, 0.0f, 0.25f, 0.25f}, {0.5f, -0.0f, 0.25f}},
    };
    for (const Case& c : cases) {
        Level level(false, c.isFloat);
        View shown;
        View otherDeck;
        shown.Bind(kDeckCount, 3);
        otherDeck.Bind(kDeckCount, 2);
        RegisterUserOutputController(kDeckCount, &level, 3, kDefaultDecks);
        // The counter runs on over the life of the dispatcher, which both cases share, so only the
        // difference belongs to this case.
        const uint64_t before = gUserIOManager->GetPublishedChangeCount();
        // In the float case -0.0 and 0.0 compare equal, so the step between them is no change. The
        // six ticks publish 0.5, -0.0 and 0.25, three in all.
        for (float value : c.values) {
            level.value = value;
            DeliverQueuedMessages();
        }
        EXPECT_EQ(shown.seen, c.seen) << "float " << c.isFloat;
        EXPECT_TRUE(otherDeck.seen.empty());
        EXPECT_EQ(gUserIOManager->GetPublishedChangeCount() - before, c.seen.size());
        UnregisterUserOutputController(kDeckCount, &level, 3, kDefaultDecks);
    }
}

TEST_F(UserIOTest, ViewsSeeOnlyTheirProperty)
{
    Level level(false);
    // Properties 0, 1 and 2, set before the registration that reads them.
    level.SetProperties(0, 3);
    View viewOfTwo;
    viewOfTwo.Bind(kEffectMain, 1, 2);
    level.value = 0.5f;
    // Four decks times three properties make 12 records. The view is bound to deck 1 and property
    // 2, so only one of them reaches it.
    EXPECT_EQ(RegisterUserOutputController(kEffectMain, &level, -1, kDefaultDecks), 12);
    DeliverQueuedMessages();
    EXPECT_EQ(viewOfTwo.properties, (std::vector<int>{2}));
    UnregisterUserOutputController(kEffectMain, &level, -1, kDefaultDecks);
}

TEST_F(UserIOTest, PersistedFloatOutputRoundTripsThroughThePreferences)
{
    {
        Level level(true);
        level.value = 0.123456f;
        RegisterUserOutputController(kCrossfader, &level, 0, kDefaultDecks);
        // This tick writes the preference, so it has to come before the controller leaves.
        DeliverQueuedMessages();
        UnregisterUserOutputController(kCrossfader, &level, 0, kDefaultDecks);
        DeliverQueuedMessages();
    }
    char16_t* key = MakeSlotPreferenceKey(u"level", 1, 0);
    int32_t stored = 0;
    EXPECT_TRUE(GetPreferenceInt32(key, &stored, 1));
    // 0.123456 times 10000 is 1234.56, which is cut to 1234. Rounding would give 1235.
    EXPECT_EQ(stored, 1234);
    delete[] key;
    // Writes the store to its file, without which the reset below would lose the value.
    SynchronizePreferences();
    // As after a restart: a new dispatcher and a store read back from its file.
    delete gUserIOManager;
    gUserIOManager = new CUserIOManager;
    ResetPreferencesForTesting();
    Level again(true);
    // The restored value is sent as input for this address, so the receiver has to be registered
    // by the tick that delivers it.
    RegisterUserIOReceiver(kCrossfader, &again, 0, kDefaultDecks);
    RegisterUserOutputController(kCrossfader, &again, 0, kDefaultDecks);
    EXPECT_TRUE(again.restored.empty());  // queued for the next tick
    DeliverQueuedMessages();
    ASSERT_EQ(again.restored.size(), 1u);
    // 1234 divided by 10000. The digits beyond the fourth place are lost on the way.
    EXPECT_FLOAT_EQ(again.restored[0], 0.1234f);
    EXPECT_TRUE(again.restoredAbsolute);
    UnregisterUserOutputController(kCrossfader, &again, 0, kDefaultDecks);
    UnregisterUserIOReceiver(kCrossfader, &again, 0, kDefaultDecks);
}

TEST_F(UserIOTest, NothingStoredGivesTheDefaultAndNoKeyWritesNothing)
{
    Level persisted(true);
    // Each test has its own empty store, so no value exists for this key and the default of 0.5 is
    // delivered like a restored one.
    RegisterUserIOReceiver(kTrim, &persisted, 3, kDefaultDecks);
    RegisterUserOutputController(kTrim, &persisted, 3, kDefaultDecks);
    DeliverQueuedMessages();
    ASSERT_EQ(persisted.restored.size(), 1u);
    EXPECT_FLOAT_EQ(persisted.restored[0], 0.5f);
    UnregisterUserOutputController(kTrim, &persisted, 3, kDefaultDecks);
    UnregisterUserIOReceiver(kTrim, &persisted, 3, kDefaultDecks);

    Level unpersisted(false);
    unpersisted.value = 0.9f;
    RegisterUserOutputController(kBoothLevel, &unpersisted, 0, kDefaultDecks);
    DeliverQueuedMessages();
    // The key the unpersisted level would have used, deck 0 under slot 1. The persisted one above
    // was on deck 3 and so used slot 4.
    char16_t* key = MakeSlotPreferenceKey(u"level", 1, 0);
    int32_t stored = -1;
    EXPECT_FALSE(GetPreferenceInt32(key, &stored, 1));
    delete[] key;
    UnregisterUserOutputController(kBoothLevel, &unpersisted, 0, kDefaultDecks);
}

TEST_F(UserIOTest, IntegerOutputsArePersistedAsTheirValue)
{
    Level level(true, false);
    level.value = 3.0f;
    RegisterUserOutputController(kDeckCount, &level, 1, kDefaultDecks);
    DeliverQueuedMessages();
    char16_t* key = MakeSlotPreferenceKey(u"level", 2, 0);
    // Integer outputs are read with GetPreferenceInt and are not scaled: 3 stays 3, where a float
    // output would have stored 30000.
    int stored = 0;
    EXPECT_TRUE(GetPreferenceInt(key, &stored, 1));
    EXPECT_EQ(stored, 3);
    delete[] key;
    UnregisterUserOutputController(kDeckCount, &level, 1, kDefaultDecks);
}

TEST_F(UserIOTest, ViewAttributesBindAndTheDestructorLeavesEveryOutput)
{
    Level main(false), second(false), third(false);
    for (Level* level : {&main, &second, &third})
        level->value = 1.0f;
    RegisterUserOutputController(kPlay, &main, 1, kSamplePlayerDecks);
    RegisterUserOutputController(kPause, &second, 1, kSamplePlayerDecks);
    RegisterUserOutputController(kCue, &third, 1, kSamplePlayerDecks);
    // On the heap, so that the test can destroy it while the three controllers are still
    // registered.
    auto* view = new View;
    // names and values run in parallel, and active_io occurs twice with different outputs.
    const char16_t* names[] = {u"userio_output", u"active_io", u"active_io"};
    const char16_t* values[] = {u"kPlay", u"kPause", u"kCue"};
    view->ReadAttributes(3, names, values, 1, kSamplePlayerDecks);
    EXPECT_EQ(view->GetOutputId(), kPlay);
    // Of the two active_io entries, the id returned is that of the later one.
    EXPECT_EQ(view->AddAttribute(u"active_io", 3, names, values), kCue);
    EXPECT_EQ(view->AddAttribute(u"absent_io", 3, names, values), -1);
    DeliverQueuedMessages();
    // One value from each controller, so the view also hears kPause, which neither returned id
    // mentions.
    EXPECT_EQ(view->seen.size(), 3u);
    delete view;  // a dangling view would be called below
    // All three values change, because an unchanged one would not be published and a registration
    // left behind would go unnoticed.
    main.value = second.value = third.value = 0.0f;
    DeliverQueuedMessages();
    UnregisterUserOutputController(kPlay, &main, 1, kSamplePlayerDecks);
    UnregisterUserOutputController(kPause, &second, 1, kSamplePlayerDecks);
    UnregisterUserOutputController(kCue, &third, 1, kSamplePlayerDecks);
}

TEST_F(UserIOTest, AViewWithoutAnOutputRegistersNothing)
{
    View view;
    // The property is read even when no output is named, so GetProperty gives 2 while the output
    // id stays -1.
    const char16_t* names[] = {u"userio_property"};
    const char16_t* values[] = {u"2"};
    view.ReadAttributes(1, names, values, 1, kDefaultDecks);
    EXPECT_EQ(view.GetOutputId(), -1);
    EXPECT_EQ(view.GetProperty(), 2);
}

}  // namespace
