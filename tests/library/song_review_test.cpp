/*
 * Exercises the song review history: sessions that collect played songs as entries, and periods
 * that group sessions by age. Some tests drive a CSongReviewManager, by calls or through
 * SendAppMessage, and then check the objects it hands back and the messages counted on the bus;
 * others check single sessions, entries or periods on their own. Additions and the ending of a
 * session are counted after bus.Deliver(), while removals already show without it. Time comes from
 * gHistoryTestNow, which a test moves by hand, so ages, end times and play times are exact
 * numbers.
 */
#include "library/song_review.h"

#include "bus/app_message_ids.h"
#include "foundation/date_text.h"
#include "history_test_support.h"
#include "library/song_review_manager.h"
#include "library_test_support.h"
#include "tests/support/null_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Gives each test a fresh bus and manager and puts the clock back to the same second. The reset
// matters because gHistoryTestNow is global and EndingFillsEachDecksLastOpenEntry moves it on by
// 300. The member order counts too: bus is built before manager and destroyed after it, so it is
// there for the manager's whole life.
class HistoryTest : public testing::Test {
protected:
    HistoryTest()
        : bus({kSongReviewSessionAdded, kSongReviewEntryAdded, kSongReviewPeriodAdded, kSongReviewSessionRemoved,
               kSongReviewPeriodRemoved, kSongReviewPeriodCollapsed, kSongReviewPeriodExpanded, kSessionEnding,
               kAddSessionsEntries, kRemoveSessionsEntries})
    {
        gHistoryTestNow = 1700000000;
        // The manager is already constructed when the clock is installed, so only what happens
        // from here on runs on test time.
        manager.SetClock(HistoryTestClock);
    }
    HistoryBus bus;
    CSongReviewManager manager;
    SongPool songs;
};

TEST_F(HistoryTest, TheFirstPlayedTrackOpensSessionOneAndBecomesEntryThree)
{
    CLibTestSong* song = songs.Make(u"/music/one.mp3");
    song->SetText(kReviewTitle, u"One", false);
    // The pointer travels as an integer, which drops its type. Converting to CSongInfo* first
    // makes the number the address of the base part, which is what a receiver casting back to
    // CSongInfo* needs.
    SendAppMessage(kAddSongToReviewList, reinterpret_cast<intptr_t>(static_cast<CSongInfo*>(song)), nullptr);

    ASSERT_EQ(manager.GetSessionCount(), 1);
    CSongReviewSession* session = manager.GetOpenSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetId(), 1);
    EXPECT_EQ(Text(session->GetText(kReviewSessionName)), Text(FormatDate(gHistoryTestNow).GetString()));
    EXPECT_EQ(session->GetInt(kReviewSessionStart), gHistoryTestNow);
    ASSERT_EQ(session->GetEntryCount(), 1);
    CSongReviewEntry* entry = session->GetFirstEntry();
    // Sessions and entries draw from one counter. The session took 1 and the entry gets 3, so one
    // more id is used up in between; the second song then follows directly with 4.
    EXPECT_EQ(entry->GetId(), 3);
    EXPECT_EQ(entry->GetInt(kReviewSessionId), 1);
    EXPECT_EQ(entry->GetInt(kReviewStart), gHistoryTestNow);
    EXPECT_EQ(Text(entry->GetText(kReviewTitle)), u"One");
    EXPECT_EQ(Text(entry->GetText(kReviewPath)), u"/music/one.mp3");
    EXPECT_EQ(session->GetLastEntryId(), 3);

    // The next track joins the open session with the next id.
    CSongReviewEntry* second = manager.AddSongToOpenSession(songs.Make(u"/music/two.mp3"));
    EXPECT_EQ(second->GetId(), 4);
    EXPECT_EQ(manager.GetSessionCount(), 1);

    bus.Deliver();
    EXPECT_EQ(bus.Count(kSongReviewSessionAdded), 1);
    EXPECT_EQ(bus.Count(kSongReviewEntryAdded), 2);
    EXPECT_EQ(bus.Count(kSongReviewPeriodAdded), 1);
    // The new session is expanded and loaded, so its entries are shown at once.
    EXPECT_TRUE(session->IsShown());
    EXPECT_EQ(bus.Count(kAddSessionsEntries), 1);
}

// A new session names the hardware connected when it opens; without an answer it names none.
TEST_F(HistoryTest, NewSessionsNameTheConnectedHardware)
{
    struct Hardware : CNullLibraryHooks {
        const char16_t* name = nullptr;
        const char16_t* GetHardwareName() override { return name; }
    } hooks;
    ScopedLibraryHooks installed(&hooks);
    // The cast gives all three list elements the type const char16_t*; a bare nullptr would have a
    // type of its own and the list type could not be deduced.
    for (const char16_t* name : {u"Vorlan Mixer Two", u"Disconnected", static_cast<const char16_t*>(nullptr)}) {
        hooks.name = name;
        // Closes the session of the previous pass so that the next one is opened under the new
        // name. On the first pass no session is open, so ending must also work with nothing to
        // end.
        manager.EndCurrentSession();
        CSongReviewSession* session = manager.StartNewSession();
        EXPECT_EQ(Text(session->GetText(kReviewHardware)), Text(name));
    }
}

TEST_F(HistoryTest, IdsComeFromOneCounterThatLoadedRecordsRaise)
{
    // The end time makes this a finished session, as one read back from storage would be, so it
    // must not count as the open one.
    auto* loaded = new CSongReviewSession;
    loaded->SetInt(kReviewId, 10, false);
    loaded->SetInt(kReviewSessionStart, gHistoryTestNow, false);
    loaded->SetInt(kReviewSessionEnd, gHistoryTestNow + 60, false);
    CSongReviewEntry* entry = MakeEntry(17, u"t", nullptr, nullptr, 1);
    manager.AddLoadedSession(loaded);
    // The session joins the manager before its entry is loaded, and the entry's id still reaches
    // the manager: with 17 loaded the counter reads 18, and the next session gets 19.
    loaded->AddLoadedEntry(entry);
    // Gives up the test's own reference from MakeEntry; the session keeps the entry by itself.
    entry->Release();
    EXPECT_EQ(loaded->GetLastEntryId(), 17);
    EXPECT_EQ(manager.GetIdCounter(), 18);
    EXPECT_EQ(manager.GetOpenSession(), nullptr);  // ended

    CSongReviewSession* next = manager.StartNewSession();
    EXPECT_EQ(next->GetId(), 19);
    EXPECT_EQ(manager.GetOpenSession(), next);
    EXPECT_EQ(manager.FindSessionById(10), loaded);
    // Both sessions start at the same second, since the clock has not moved. The lookup returns
    // the one added first.
    EXPECT_EQ(manager.FindSessionByStartTime(gHistoryTestNow), loaded);

    // RaiseLastEntryId only raises.
    loaded->RaiseLastEntryId(5);
    EXPECT_EQ(loaded->GetLastEntryId(), 17);
}

TEST_F(HistoryTest, ExportNamesReplaceTheCharactersFileNamesCannotHold)
{
    CSongReviewSession session;
    CWideString name;
    // With no usable name the call reports false, so a caller must check the result before using
    // the string.
    EXPECT_FALSE(session.GetExportName(&name));
    session.SetText(kReviewSessionName, u"", false);
    EXPECT_FALSE(session.GetExportName(&name));
    session.SetText(kReviewSessionName, u"Club/Night: \\*?\"<>| end", false);
    ASSERT_TRUE(session.GetExportName(&name));
    // Each forbidden character becomes one dash, so the seven in a row give seven dashes, while
    // spaces stay.
    EXPECT_EQ(Text(name.GetString()), u"Club-Night- ------- end");

    // Control characters, a leading dot and names too long for a file name.
    const std::u16string emoji = u"\U0001F3B5";  // four bytes in UTF-8
    // The limit is 200 bytes of UTF-8, not 200 characters: 300 one-byte letters are cut to 200,
    // and 150 two-byte letters to 100. Control characters turn into one space each, and only the
    // first dot is replaced, so ".." becomes "-.".
    struct Case {
        std::u16string given, exported;
    } cases[] = {
        {u"Set\nOne\tTwo\x7f\x85!", u"Set One Two  !"},
        {u".hidden", u"-hidden"},
        {u"..", u"-."},
        {std::u16string(300, u'a'), std::u16string(200, u'a')},
        {std::u16string(150, u'\u00e9'), std::u16string(100, u'\u00e9')},
        {u"x" +
             [&] {
                 std::u16string s;
                 for (int i = 0; i < 60; ++i)
                     s += emoji;
                 return s;
             }(),
         u"x" +
             [&] {
                 std::u16string s;
                 // The leading x makes the cut fall inside an emoji: 1 + 49 * 4 = 197 bytes fit, a
                 // 50th would need 201. It is dropped whole, so no surrogate pair is split.
                 for (int i = 0; i < 49; ++i)
                     s += emoji;
                 return s;
             }()},
    };
    for (const Case& c : cases) {
        session.SetText(kReviewSessionName, c.given.c_str(), false);
        ASSERT_TRUE(session.GetExportName(&name));
        EXPECT_EQ(Text(name.GetString()), c.exported);
    }
}

TEST_F(HistoryTest, DisplayTextsOfDeckAndBpm)
{
    // Decks 1 and 2 show as sides and deck 3 as its number. The offline flag wins over the deck
    // number, and an entry without a deck has no text at all.
    struct Case {
        int deck;  // 0: absent
        bool offline;
        const char16_t* shown;
    } cases[] = {{1, false, u"left"},   {2, false, u"right"},  {3, false, u"3"},
                 {1, true, u"offline"}, {7, true, u"offline"}, {0, false, u"<null>"}};
    for (const Case& c : cases) {
        CSongReviewEntry entry;
        if (c.deck)
            entry.SetInt(kReviewDeck, c.deck, false);
        if (c.offline)
            entry.SetFlag(kReviewOffline, true, false);
        EXPECT_EQ(Text(entry.GetDisplayText(kReviewDeck)), Text(c.shown)) << c.deck;
    }
    CSongReviewEntry entry;
    // A missing BPM and a BPM of 0 display alike; only a real value is shown as a number.
    EXPECT_EQ(Text(entry.GetDisplayText(kReviewBpm)), u"");
    entry.SetInt(kReviewBpm, 0, false);
    EXPECT_EQ(Text(entry.GetDisplayText(kReviewBpm)), u"");
    entry.SetInt(kReviewBpm, 128, false);
    EXPECT_EQ(Text(entry.GetDisplayText(kReviewBpm)), u"128");
    EXPECT_EQ(entry.GetColumnField(41), 6);
    EXPECT_EQ(entry.GetColumnField(28), 28);

    CSongReviewSession session;
    // Each pair holds the column asked for and the field a session answers with. Entries map
    // differently: they turn 41 into 6, where a session turns 6 into 41.
    const int columns[][2] = {{6, 41}, {10, 45}, {17, 47}, {28, 43}, {29, 44}, {7, 0}, {8, 0}, {15, 0}, {49, 49}};
    for (const auto& c : columns)
        EXPECT_EQ(session.GetColumnField(c[0]), c[1]) << c[0];
}

TEST_F(HistoryTest, EndingFillsEachDecksLastOpenEntry)
{
    CSongReviewSession* session = manager.StartNewSession();
    CSongReviewEntry* a = MakeEntry(100, u"a", nullptr, nullptr, 1);
    CSongReviewEntry* b = MakeEntry(101, u"b", nullptr, nullptr, 2);
    CSongReviewEntry* c = MakeEntry(102, u"c", nullptr, nullptr, 1);
    a->SetInt(kReviewStart, gHistoryTestNow, false);
    b->SetInt(kReviewStart, gHistoryTestNow, false);
    b->SetInt(kReviewEnd, gHistoryTestNow + 5, false);
    c->SetInt(kReviewStart, gHistoryTestNow + 10, false);
    for (CSongReviewEntry* e : {a, b, c}) {
        session->AppendEntry(e);
        e->Release();
    }
    // Deck 1 has two entries, a and c, and the later one answers. The session counts decks from 1
    // here, unlike the manager's deck calls, which count from 0.
    EXPECT_EQ(session->GetDeckEntryField(1, kReviewTitle), c->GetRaw(kReviewTitle));

    gHistoryTestNow += 300;
    manager.EndCurrentSession();
    EXPECT_TRUE(session->IsEnded());
    EXPECT_EQ(manager.GetOpenSession(), nullptr);
    // The session ran from its start to the new time, 300 seconds; c started 10 seconds later and
    // so gets 290.
    EXPECT_EQ(session->GetInt(kReviewPlayTime), 300);
    // Deck 1's last entry is closed and marked played; the earlier one of deck 1 is left alone.
    EXPECT_EQ(c->GetInt(kReviewEnd), gHistoryTestNow);
    EXPECT_EQ(c->GetInt(kReviewPlayTime), 290);
    EXPECT_TRUE(c->GetFlag(kReviewPlayed));
    EXPECT_TRUE(c->GetFlag(kReviewRecentlyPlayed));
    EXPECT_FALSE(a->HasField(kReviewEnd));
    // Deck 2's last entry already had an end time.
    EXPECT_EQ(b->GetInt(kReviewEnd), gHistoryTestNow - 295);
    EXPECT_FALSE(b->HasField(kReviewPlayed));
    EXPECT_EQ(session->GetLoadCount(), 1);  // Start's use given back; expanding holds one more
    bus.Deliver();
    EXPECT_EQ(bus.Count(kSessionEnding), 1);

    // An end time before the start gives no play time.
    CSongReviewEntry* d = MakeEntry(103, u"d", nullptr, nullptr, 3);
    d->SetInt(kReviewStart, 1000, false);
    session->AppendEntry(d);
    d->Release();
    int32_t early = 500;
    // The value is passed by address, so its type has to match the field: int32_t for a time,
    // uint8_t for a flag. Setting an end normally yields a play time, but 500 - 1000 would be
    // negative, so none is stored.
    session->SetEntryField(d, kReviewEnd, &early);
    EXPECT_FALSE(d->HasField(kReviewPlayTime));
}

TEST_F(HistoryTest, LoadCountsNeverGoBelowZero)
{
    auto* owned = new CSongReviewSession(&manager);
    owned->AddRef();  // posts hold the session until they are delivered
    CSongReviewSession& session = *owned;
    // Releasing more often than acquiring must leave the count at 0; a negative count would make
    // the next acquire look like no use at all.
    session.ReleaseEntries();
    EXPECT_EQ(session.GetLoadCount(), 0);
    session.AcquireEntries();
    session.AcquireEntries();
    session.ReleaseEntries();
    EXPECT_EQ(session.GetLoadCount(), 1);
    // Without a journal collapsing and expanding change only flags.
    session.SetCollapsed(false);
    EXPECT_TRUE(session.IsShowPending());
    EXPECT_FALSE(session.IsShown());
    session.SetCollapsed(true);
    EXPECT_FALSE(session.IsShowPending());
    EXPECT_TRUE(session.IsCollapsed());
    EXPECT_EQ(session.GetLoadCount(), 1);
    // Drops the test's reference, so neither owned nor the session alias may be used after this.
    owned->Release();
}

TEST_F(HistoryTest, PeriodBracketsAndTheirNames)
{
    struct Case {
        int age;
        int upper;
        int lower;
    } cases[] = {
        {-5, 43200, 0},        {0, 43200, 0},          {43200, 43200, 0},          {43201, 86400, 43200},
        {86400, 86400, 43200}, {86401, 604800, 86400}, {604801, 31536000, 604800}, {31536001, 2147483647, 31536000}};
    // Ages are in seconds, and the upper bound belongs to its bracket: 43200 stays in the first,
    // 43201 moves to the second. Negative ages, from a start later than now, fall into the first
    // bracket as well.
    for (const Case& c : cases) {
        int32_t upper = 0;
        int32_t lower = 0;
        CSongReviewPeriod::GetPeriodBounds(c.age, &upper, &lower);
        EXPECT_EQ(upper, c.upper) << c.age;
        EXPECT_EQ(lower, c.lower) << c.age;
    }
    // Night is the user's evening and small hours (18:00 to 06:00 local time), in any time zone.
    const int day = 1700006400;  // 00:00 UTC
    // The time of day of now picks between day and night names, not the moment age seconds
    // earlier. At 11:00 in California, 50000 seconds back is 21:06 the evening before, yet the
    // name is "yesterday". The zone strings follow POSIX, where the sign is reversed: "CET-1" is
    // one hour ahead of UTC, "PST8" eight behind.
    struct Name {
        const char* zone;
        int now;
        int age;
        const char16_t* name;
    } names[] = {{"UTC0", day + 7 * 3600, 0, u"today"},
                 {"UTC0", day + 19 * 3600, 0, u"tonight"},
                 {"UTC0", day + 5 * 3600 + 3599, 0, u"tonight"},
                 {"UTC0", day + 6 * 3600, 50000, u"yesterday"},
                 {"UTC0", day + 18 * 3600, 50000, u"last night"},
                 {"CET-1", day + 7 * 3600, 0, u"today"},               // 08:00 in Berlin
                 {"CET-1", day + 17 * 3600, 0, u"tonight"},            // 18:00 in Berlin
                 {"PST8", day + 7 * 3600, 0, u"tonight"},              // 23:00 the day before in California
                 {"PST8", day + 19 * 3600, 50000, u"yesterday"},       // 11:00 in California
                 {"JST-9", day, 0, u"today"},                          // 09:00 in Tokyo
                 {"JST-9", day + 20 * 3600 + 59 * 60, 0, u"tonight"},  // 05:59 in Tokyo
                 {"UTC0", day, 100000, u"last 7 days"},
                 {"UTC0", day, 700000, u"this year"},
                 {"UTC0", day, 40000000, u"previous years"}};
    const char* oldZone = getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards oldZone
    // only tells whether TZ was set at all, so an unset variable is not restored as an empty one.
    const std::string keptZone = oldZone ? oldZone : "";
    for (const Name& n : names) {
        setenv("TZ", n.zone, 1);
        // Makes the C library take up the changed TZ; without it, local time could still be worked
        // out in the previous zone.
        tzset();
        CSongReviewPeriod period(n.age, n.now);
        // A non-fatal check, so a mismatch cannot leave the test before the time zone is restored.
        EXPECT_EQ(Text(period.GetText(kReviewPeriodName)), Text(n.name)) << n.zone << " " << n.now << " " << n.age;
    }
    if (oldZone)
        setenv("TZ", keptZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(HistoryTest, SessionsGatherInPeriodsThatGoWhenEmpty)
{
    auto makeSession = [&](int id, int start) {
        auto* s = new CSongReviewSession;
        s->SetInt(kReviewId, id, false);
        s->SetInt(kReviewSessionStart, start, false);
        s->SetInt(kReviewSessionEnd, start + 1, false);
        manager.AddSession(s);
        return s;
    };
    // An old session first: its period does not contain age 0 and is collapsed.
    CSongReviewSession* old = makeSession(1, gHistoryTestNow - 43200);
    ASSERT_EQ(manager.GetPeriodCount(), 1);
    CSongReviewPeriod* first = manager.GetPeriodAt(0);
    EXPECT_EQ(first->GetUpperBound(), 43200);
    EXPECT_FALSE(first->IsCollapsed());  // 43200 bracket contains 0
    // A session exactly 86400 old joins the earlier bracket only if it contains that age.
    CSongReviewSession* older = makeSession(2, gHistoryTestNow - 86400);
    ASSERT_EQ(manager.GetPeriodCount(), 2);
    CSongReviewPeriod* second = manager.GetPeriodAt(1);
    EXPECT_TRUE(second->IsCollapsed());
    EXPECT_TRUE(second->HasSession(older));
    // Age 43200 belongs to both brackets: the period created first takes it.
    CSongReviewSession* boundary = makeSession(3, gHistoryTestNow - 43200);
    EXPECT_TRUE(first->HasSession(boundary));
    EXPECT_EQ(manager.GetPeriodFirstSession(first), old);
    // The manager holds old, older and boundary in that order of adding; walking the period skips
    // older, which belongs to the second one.
    EXPECT_EQ(manager.GetPeriodNextSession(first, old), boundary);

    // older was the only session of the second period, so that period goes with it. Removing old
    // below leaves boundary in the first period, which therefore stays, and the count of removed
    // periods remains 1.
    manager.RemoveSession(older);
    EXPECT_EQ(manager.GetPeriodCount(), 1);
    EXPECT_EQ(bus.Count(kSongReviewPeriodRemoved), 1);
    EXPECT_EQ(bus.Count(kSongReviewSessionRemoved), 1);
    manager.RemoveSession(old);
    EXPECT_EQ(manager.GetPeriodCount(), 1);
    EXPECT_EQ(bus.Count(kSongReviewPeriodRemoved), 1);
    EXPECT_EQ(manager.GetSessionCount(), 1);
    bus.Deliver();
    EXPECT_EQ(bus.Count(kSongReviewPeriodAdded), 2);
}

TEST_F(HistoryTest, ANewSessionGetsAnExpandedPeriodWhenNoneHoldsAgeZero)
{
    auto* old = new CSongReviewSession;
    old->SetInt(kReviewId, 1, false);
    // An age of 200000 falls in the bracket from 86400 to 604800, which does not hold age 0, so
    // the session started below cannot join it.
    old->SetInt(kReviewSessionStart, gHistoryTestNow - 200000, false);
    old->SetInt(kReviewSessionEnd, gHistoryTestNow - 199000, false);
    manager.AddSession(old);
    ASSERT_EQ(manager.GetPeriodCount(), 1);
    EXPECT_TRUE(manager.GetPeriodAt(0)->IsCollapsed());
    CSongReviewSession* now = manager.StartNewSession();
    ASSERT_EQ(manager.GetPeriodCount(), 2);
    EXPECT_FALSE(manager.GetPeriodAt(1)->IsCollapsed());
    EXPECT_EQ(manager.FindPeriodOf(now), manager.GetPeriodAt(1));
}

TEST_F(HistoryTest, PlayedFlagsAndRecentlyPlayedClearing)
{
    CSongReviewSession* session = manager.StartNewSession();
    CSongReviewEntry* a = manager.AddSongToOpenSession(songs.Make(u"/a.mp3"));
    CSongReviewEntry* b = manager.AddSongToOpenSession(songs.Make(u"/b.mp3"));
    a->SetInt(kReviewDeck, 1, false);
    b->SetInt(kReviewDeck, 2, false);
    uint8_t one = 1;
    // The manager counts decks from 0: index 0 reaches a on deck 1, and index 1 reaches b on deck
    // 2.
    manager.SetDeckEntryField(0, kReviewRecentlyPlayed, &one);
    manager.SetDeckEntryField(1, kReviewRecentlyPlayed, &one);
    const void* value = nullptr;
    EXPECT_TRUE(manager.GetDeckEntryField(1, kReviewRecentlyPlayed, &value));
    // The out value is the address of the entry's own stored field, not of a copy.
    EXPECT_EQ(value, b->GetRaw(kReviewRecentlyPlayed));
    manager.SetEntryPlayed(a, true);
    EXPECT_TRUE(a->GetFlag(kReviewPlayed));

    SendAppMessage(kClearRecentlyPlayed, 0, nullptr);
    EXPECT_FALSE(a->GetFlag(kReviewRecentlyPlayed));
    EXPECT_FALSE(b->GetFlag(kReviewRecentlyPlayed));

    // A session whose entries are not in use gets the reset pending instead.
    auto* closed = new CSongReviewSession;
    closed->SetInt(kReviewId, 50, false);
    // The end time keeps this session from being the open one, and nothing has acquired its
    // entries. Clearing therefore only marks it, while the open session, whose entries are in use,
    // is cleared directly and gets no mark.
    closed->SetInt(kReviewSessionEnd, gHistoryTestNow, false);
    manager.AddSession(closed);
    manager.ClearAllRecentlyPlayed();
    EXPECT_NE(closed->GetRaw(kReviewResetPending), nullptr);
    EXPECT_EQ(session->GetRaw(kReviewResetPending), nullptr);

    manager.RemoveEntry(a);
    EXPECT_EQ(session->GetEntryCount(), 1);
    EXPECT_FALSE(session->ContainsEntry(a));
}

}  // namespace
