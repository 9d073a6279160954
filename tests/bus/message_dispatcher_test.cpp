// The application message bus on one thread: listener order, results, ids out of range, posting.
#include "bus_fixture.h"
#include "bus/message_object.h"
#include "foundation/lock.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One delivery as a receiver saw it. The recorders of a test append to the same vector, so its
// order is the order of delivery across receivers, and the defaulted comparison lets a test check
// a whole sequence in one expectation.
struct Call {
    std::string who;
    int message;
    intptr_t value;
    bool operator==(const Call&) const = default;
};

// Logs each call and answers with a fixed result. The bus is handed its plain address and TearDown
// runs only after the test's locals are gone, so tests unregister their recorders at the end of
// the body.
class Recorder : public CMessageReceiver {
public:
    // The default result is false so that a recorder does not by itself turn the answer of a send
    // into true.
    Recorder(std::vector<Call>* calls, std::string name, bool result = false)
        : m_calls(calls), m_name(std::move(name)), m_result(result)
    {
    }
    bool Receive(int message, intptr_t value, void*) override
    {
        // Logged before the hook runs, so a hook that posts or unregisters finds its own call
        // already in the list.
        m_calls->push_back({m_name, message, value});
        // Calling an empty std::function throws std::bad_function_call, so recorders without a
        // hook have to skip it.
        if (onReceive)
            onReceive(message, value);
        return m_result;
    }
    std::function<void(int, intptr_t)> onReceive;

private:
    // Borrowed: tests declare the vector before the recorders, so it outlives them.
    std::vector<Call>* m_calls;
    std::string m_name;
    bool m_result;
};

using MessageBusTest = BusTest;

TEST_F(MessageBusTest, ListenerFirstThenReceiversInOrderAndResultsAreOred)
{
    std::vector<Call> calls;
    Recorder listener(&calls, "listener"), yes(&calls, "yes", true), no(&calls, "no");
    // Registered under kAllMessages, it hears every valid id and is called ahead of the receivers
    // of that id, although it could have been registered at any time.
    RegisterForAppMessage(kAllMessages, &listener);
    RegisterForAppMessage(kLoadSong, &yes);
    RegisterForAppMessage(kLoadSong, &no);
    RegisterForAppMessage(kLoadSong, &yes);  // refused: already there
    // Three calls answer false, true and false, which are ORed to true. The refused second
    // registration of yes adds no fourth call.
    EXPECT_TRUE(SendAppMessage(kLoadSong, 5, nullptr));
    EXPECT_EQ(calls, (std::vector<Call>{{"listener", kLoadSong, 5}, {"yes", kLoadSong, 5}, {"no", kLoadSong, 5}}));
    calls.clear();
    // No receiver is registered for kPlaySong itself, so only the listener runs and its false is
    // the whole answer.
    EXPECT_FALSE(SendAppMessage(kPlaySong, 1, nullptr));
    EXPECT_EQ(calls, (std::vector<Call>{{"listener", kPlaySong, 1}}));
    UnregisterFromAppMessage(kAllMessages, &listener);
    UnregisterFromAppMessage(kLoadSong, &yes);
    UnregisterFromAppMessage(kLoadSong, &no);
}

TEST_F(MessageBusTest, ListenerAlsoRegisteredForAnIdHearsItTwiceAndOnlyTheFirstListenerCounts)
{
    std::vector<Call> calls;
    Recorder first(&calls, "first"), second(&calls, "second");
    RegisterForAppMessage(kAllMessages, &first);
    RegisterForAppMessage(kAllMessages, &second);
    RegisterForAppMessage(kRedrawGUI, &first);
    // first is called once as the listener and once as a receiver of kRedrawGUI, hence two equal
    // entries. second is the later of two listeners and is not called at all.
    EXPECT_FALSE(SendAppMessage(kRedrawGUI, 0, nullptr));
    EXPECT_EQ(calls, (std::vector<Call>{{"first", kRedrawGUI, 0}, {"first", kRedrawGUI, 0}}));
    UnregisterFromAppMessage(kAllMessages, &first);
    UnregisterFromAppMessage(kAllMessages, &second);
    UnregisterFromAppMessage(kRedrawGUI, &first);
}

TEST_F(MessageBusTest, NobodyRegisteredAnswersFalse) { EXPECT_FALSE(SendAppMessage(kLoadSong, 0, nullptr)); }

TEST_F(MessageBusTest, IdsOutsideTheTableAreIgnoredButPostsOfThemAreDropped)
{
    std::vector<Call> calls;
    // Both would answer true, so a false from the sends below also shows that neither was asked.
    Recorder listener(&calls, "listener", true), r(&calls, "r", true);
    RegisterForAppMessage(kAllMessages, &listener);
    RegisterForAppMessage(kNumMessages, &r);
    RegisterForAppMessage(-1, &r);
    // Not even the listener for all messages is told of an id outside the table, whether just past
    // the end, far beyond it or negative.
    EXPECT_FALSE(SendAppMessage(kNumMessages, 0, nullptr));
    EXPECT_FALSE(SendAppMessage(5000, 0, nullptr));
    EXPECT_FALSE(SendAppMessage(-3, 0, nullptr));
    PostAppMessage(kNumMessages, 0, nullptr);
    DeliverQueuedMessages();
    EXPECT_TRUE(calls.empty());
    // The two registrations with bad ids left nothing behind, so r needs no unregistering at the
    // end.
    EXPECT_FALSE(gMessageDispatcher->IsRegistered(&r));
    UnregisterFromAppMessage(kAllMessages, &listener);
}

TEST_F(MessageBusTest, PostedMessagesWaitForTheTickAndCarryPointers)
{
    std::vector<Call> calls;
    Recorder r(&calls, "r");
    RegisterForAppMessage(kChangedSongInfo, &r);
    static int payload = 42;
    // The value is an intptr_t, wide enough to carry an address and be cast back. The object
    // pointed to has to exist until the tick that delivers it.
    PostAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(&payload), nullptr);
    PostAppMessage(kChangedSongInfo, 2, nullptr);
    EXPECT_TRUE(calls.empty());
    DeliverQueuedMessages();
    // Fatal on failure, because the next lines index the first two calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(*reinterpret_cast<int*>(calls[0].value), 42);
    EXPECT_EQ(calls[1].value, 2);
    UnregisterFromAppMessage(kChangedSongInfo, &r);
}

TEST_F(MessageBusTest, APostMadeDuringDeliveryWaitsForTheNextTick)
{
    std::vector<Call> calls;
    Recorder r(&calls, "r");
    // Only the value 1 posts again, so the chain ends with 2 after the second tick.
    r.onReceive = [](int, intptr_t value) {
        if (value == 1)
            PostAppMessage(kRefreshLibrary, 2, nullptr);
    };
    RegisterForAppMessage(kRefreshLibrary, &r);
    PostAppMessage(kRefreshLibrary, 1, nullptr);
    DeliverQueuedMessages();
    // The 2 was queued while the 1 was being delivered and must not run in the same pass, or a
    // receiver that keeps posting could hold one tick forever.
    EXPECT_EQ(calls.size(), 1u);
    DeliverQueuedMessages();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].value, 2);
    UnregisterFromAppMessage(kRefreshLibrary, &r);
}

TEST_F(MessageBusTest, AReceiverUnregisteredDuringASendIsNotCalledAfterwards)
{
    std::vector<Call> calls;
    Recorder first(&calls, "first"), second(&calls, "second"), self(&calls, "self");
    // first runs before second and takes it off the list while the send is still under way. self
    // removes the very entry being called, which must not make the send skip or repeat a
    // neighbour.
    first.onReceive = [&](int, intptr_t) { UnregisterFromAppMessage(kSwapTracks, &second); };
    self.onReceive = [&](int, intptr_t) { UnregisterFromAppMessage(kSwapTracks, &self); };
    RegisterForAppMessage(kSwapTracks, &first);
    RegisterForAppMessage(kSwapTracks, &self);
    RegisterForAppMessage(kSwapTracks, &second);
    SendAppMessage(kSwapTracks, 0, nullptr);
    EXPECT_EQ(calls, (std::vector<Call>{{"first", kSwapTracks, 0}, {"self", kSwapTracks, 0}}));
    calls.clear();
    // Now only first is left. Its hook unregisters second once more, which has to be harmless.
    SendAppMessage(kSwapTracks, 0, nullptr);
    EXPECT_EQ(calls, (std::vector<Call>{{"first", kSwapTracks, 0}}));
    UnregisterFromAppMessage(kSwapTracks, &first);
}

TEST_F(MessageBusTest, DestroyingTheBusDropsQueuedMessagesAndUnregistersEveryone)
{
    std::vector<Call> calls;
    Recorder r(&calls, "r");
    RegisterForAppMessage(kLoadSong, &r);
    EXPECT_TRUE(gMessageDispatcher->IsRegistered(&r));
    PostAppMessage(kLoadSong, 1, nullptr);
    PostAppMessage(kLoadSong, 2, nullptr);
    delete gMessageDispatcher;
    // The lines below go through the global pointer, so a live dispatcher must be back in it
    // first. The new one starts with neither the two posts nor the registration of r, which is why
    // r is not unregistered here.
    gMessageDispatcher = new CMessageDispatcher;
    DeliverQueuedMessages();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(gMessageDispatcher->IsRegistered(&r));
}

TEST_F(MessageBusTest, LongReceiverListsAreCalledWholeAndInOrder)
{
    std::vector<Call> calls;
    // Held by pointer because the bus keeps raw addresses: a vector of Recorder would move its
    // elements whenever it grows.
    std::vector<std::unique_ptr<Recorder>> receivers;
    for (int i = 0; i < 150; ++i) {
        // Only the last receiver, number 149, answers true, so a true from the send shows that its
        // result was reached and counted.
        receivers.push_back(std::make_unique<Recorder>(&calls, std::to_string(i), i == 149));
        RegisterForAppMessage(kUpdateGUIElement, receivers.back().get());
    }
    EXPECT_TRUE(SendAppMessage(kUpdateGUIElement, 3, nullptr));
    ASSERT_EQ(calls.size(), 150u);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(calls[i].who, std::to_string(i));
    for (auto& receiver : receivers)
        UnregisterFromAppMessage(kUpdateGUIElement, receiver.get());
}

TEST_F(MessageBusTest, ClearDropsQueuedMessages)
{
    std::vector<Call> calls;
    Recorder r(&calls, "r");
    RegisterForAppMessage(kLoadSong, &r);
    PostAppMessage(kLoadSong, 1, nullptr);
    gMessageDispatcher->Clear();
    DeliverQueuedMessages();
    EXPECT_TRUE(calls.empty());
    UnregisterFromAppMessage(kLoadSong, &r);
}

// Reports its own destruction through the flag, which has to outlive it. The destructor overrides
// a virtual one, so it also runs when the count reaches zero inside the base class.
struct Tracked : CReferenceCounter {
    bool* deleted;
    explicit Tracked(bool* d) : deleted(d) {}
    ~Tracked() override { *deleted = true; }
};

// A worker may post about an object and drop its own reference before the main thread delivers:
// the posted message keeps the object alive until it has been delivered or dropped.
TEST_F(MessageBusTest, APostHoldingAnObjectKeepsItAliveUntilDelivered)
{
    // A post leaves the queue by being delivered or by being dropped, and its reference has to be
    // given back on both ways.
    for (bool deliver : {true, false}) {
        SCOPED_TRACE(deliver ? "delivered" : "dropped");
        bool deleted = false;
        auto* object = new Tracked(&deleted);
        object->AddRef();
        std::vector<Call> calls;
        Recorder r(&calls, "r");
        r.onReceive = [&](int, intptr_t value) {
            EXPECT_FALSE(deleted);
            EXPECT_TRUE(MessageCarries(value, object));
            // The poster took one reference and has already released it, so the one left during
            // delivery is the one held for the post.
            EXPECT_EQ(MessageObject<Tracked>(value)->GetRefCount(), 1);
        };
        RegisterForAppMessage(kSongMarkerChanged, &r);
        PostAppMessageHoldingObject(kSongMarkerChanged, object, object);
        object->Release();  // the poster's own reference goes before delivery
        EXPECT_FALSE(deleted);
        if (deliver)
            DeliverQueuedMessages();
        else
            gMessageDispatcher->Clear();
        // Either way the last reference is gone as soon as the call returns.
        EXPECT_TRUE(deleted);
        EXPECT_EQ(calls.size(), deliver ? 1u : 0u);
        UnregisterFromAppMessage(kSongMarkerChanged, &r);
    }
}

}  // namespace
