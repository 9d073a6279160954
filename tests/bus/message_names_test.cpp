// The name table against the id lists of the two buses: the same id for the same name everywhere.
#include "bus/app_message_ids.h"
#include "bus/message_names.h"
#include "bus/userio_event_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Two steps, because the name must be a string before the prefix is pasted on and the order of #
// and ## within one macro is unspecified. NUVIO_U16_NAME(kPlay) becomes NUVIO_U16("kPlay") and
// then u"kPlay".
#define NUVIO_U16(text) u##text
#define NUVIO_U16_NAME(name) NUVIO_U16(#name)

// One expected pair, built from the id lists rather than from the table under test.
struct Named {
    const char16_t* name;
    int id;
};

#define NUVIO_ENTRY(name, id) {NUVIO_U16_NAME(name), id},
const Named kEvents[] = {NUVIO_USERIO_EVENTS(NUVIO_ENTRY)};
const Named kMessages[] = {NUVIO_APP_MESSAGES(NUVIO_ENTRY)};
#undef NUVIO_ENTRY

// The enum constants themselves, so a renumbered constant fails here too.
#define NUVIO_CONSTANT(name, id) static_assert(name == id);
// A mismatch stops the compile instead of failing at run time.
NUVIO_USERIO_EVENTS(NUVIO_CONSTANT)
NUVIO_APP_MESSAGES(NUVIO_CONSTANT)
#undef NUVIO_CONSTANT

TEST(MessageNames, EveryEventAndMessageNameLooksUpToItsId)
{
    for (const Named& event : kEvents)
        EXPECT_EQ(MessageIdFromName(event.name), event.id) << "event " << event.id;
    for (const Named& message : kMessages)
        EXPECT_EQ(MessageIdFromName(message.name), message.id);
}

TEST(MessageNames, TableHoldsTheEventsThenTheMessagesInIdOrder)
{
    constexpr int eventCount = sizeof(kEvents) / sizeof(kEvents[0]);
    constexpr int messageCount = sizeof(kMessages) / sizeof(kMessages[0]);
    // The end marker kNumUserIOMessages is an entry too: ids 0 to 407 plus its own 408 make 409.
    ASSERT_EQ(eventCount, kNumUserIOMessages + 1);
    // These checks are fatal because the loops below index the table by the same counts.
    ASSERT_EQ(kMessageNameTableCount, eventCount + messageCount);
    ASSERT_EQ(kMessageNamesSortedCount, kMessageNameTableCount);
    for (int i = 0; i < eventCount; ++i) {
        // Event ids have no gaps, so index and id agree.
        EXPECT_EQ(kMessageNameTable[i].id, i);
        EXPECT_EQ(std::u16string(kMessageNameTable[i].name), std::u16string(kEvents[i].name));
    }
    // Ids may repeat between the two lists, as kShift and kAllMessages are both 0, but a name may
    // occur only once.
    std::set<std::u16string> names;
    for (int i = 0; i < kMessageNameTableCount; ++i)
        EXPECT_TRUE(names.insert(kMessageNameTable[i].name).second) << "duplicate name at " << i;
    for (int i = 0; i < messageCount; ++i) {
        const MessageNameEntry& entry = kMessageNameTable[eventCount + i];
        EXPECT_EQ(entry.id, kMessages[i].id);
        EXPECT_EQ(std::u16string(entry.name), std::u16string(kMessages[i].name));
        // Message ids have gaps, so they are only checked to rise. The first is skipped because
        // its predecessor is the last event, 408, while the messages start again at 0.
        if (i > 0) {
            EXPECT_GT(entry.id, kMessageNameTable[eventCount + i - 1].id);
        }
    }
}

TEST(MessageNames, UnnamedAndReservedIdsHaveNoEntry)
{
    std::set<int> messageIds;
    for (const Named& message : kMessages)
        messageIds.insert(message.id);
    // Looked up among the messages only, since an event may use the same number: 407 is
    // kSamplePlayerPlaying.
    for (int id : {24, 288, 305, 407, 849, 850, 851, 852, 854, 855, 863, 923, 1068, 1069, 1306, 1307, 1308})
        EXPECT_EQ(messageIds.count(id), 0u) << id;
    EXPECT_EQ(messageIds.count(kUnknown), 1u);
    EXPECT_EQ(messageIds.count(kNumMessages), 1u);
}

TEST(MessageNames, LookupCases)
{
    // Matching is exact, so a changed case or a trailing space gives 1309. That is also the id of
    // kUnknown itself, so the result alone does not tell a failed lookup from that name.
    struct Case {
        const char16_t* name;
        int id;
    } cases[] = {
        {u"kShift", 0},
        {u"kAllMessages", 0},
        {u"kUnknown", 1309},
        {u"", 1309},
        {u"kLoadSong", 65},
        {u"kAddTask", 1106},
        {u"kshift", 1309},
        {u"kShift ", 1309},
        {u"kSamplePlayerPlaying", 407},
        {u"kNumUserIOMessages", 408},
        {u"kNumMessages", 1310},
        {u"kDefaultAction", 1305},
    };
    // Taken by reference, so that the address difference gives the index of the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(MessageIdFromName(c.name), c.id) << "case " << (&c - cases);
    EXPECT_EQ(MessageIdFromName(nullptr), kUnknown);
}

// The events whose handlers touch widgets, the library or the track lists, the controller's arrow
// buttons (typed as keys) among them.
TEST(MessageNames, ThirtyEightEventsAreMainThreadOnly)
{
    EXPECT_EQ(kMainThreadOnlyUserIOEventCount, 38);
    std::set<int> events(std::begin(kMainThreadOnlyUserIOEvents), std::end(kMainThreadOnlyUserIOEvents));
    // The set drops duplicates, so this shows 38 distinct events where the count alone would not.
    EXPECT_EQ(events.size(), 38u);
    EXPECT_TRUE(events.count(kLoadTrack));
    EXPECT_TRUE(events.count(kNavigationLeft));
    EXPECT_TRUE(events.count(kNavigationRight));
    EXPECT_TRUE(events.count(kToggleLayoutOptions));
    EXPECT_TRUE(events.count(kSelectStartingWith));
    EXPECT_FALSE(events.count(kPlay));
}

}  // namespace
