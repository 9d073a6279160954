// Rows that follow a song list changed on another thread, and a search over a list large enough that its first pass gathers the rows' texts on helper threads:
// the rows shown, and their order, are those of a plain single-threaded check.

#include "foundation/wstr.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_entry_data.h"

#include <algorithm>
#include <string>
#include <thread>

namespace {

class LargeSearchTest : public LibraryScreenTest {
protected:
    static std::u16string Number(int n)
    {
        std::u16string text;
        for (char c : std::to_string(n))
            text += char16_t(c);
        return text;
    }
    // The box searches the titles and the artists.
    void SearchTitlesAndArtists(CGUIEditBox* box)
    {
        table->SetSearchBox(box);
        const bool flags[13] = {false, true,  true,  false, false, false, false,
                                false, false, false, false, false, false};
        table->SetSearchFields(flags);
    }
};

TEST_F(LargeSearchTest, AFirstKeyOverManyRowsFindsEveryRowInOrder)
{
    std::vector<SongSpec> specs;
    const char16_t* const words[] = {u"deep", u"house", u"soul", u"acid"};
    for (int i = 0; i < 24000; ++i) {
        const std::u16string number = Number(i);
        specs.push_back({std::u16string(words[i % 4]) + u" " + number, words[(i / 4) % 4]});
    }
    MakeTable(specs);
    CGUIEditBox box;
    SearchTitlesAndArtists(&box);
    box.SetText(u"deep house");
    table->ProcessPending();
    // Title "deep n" with artist "house", or title "house n" with artist "deep".
    std::vector<CGUIEntryData*> expected;
    for (CGUIEntryData* row : table->GetAllRows()) {
        const std::u16string title = row->GetEntry()->GetText(6), artist = row->GetEntry()->GetText(7);
        const std::u16string both = title + u" " + artist;
        if (both.find(u"deep") != std::u16string::npos && both.find(u"house") != std::u16string::npos)
            expected.push_back(row);
    }
    EXPECT_EQ(expected.size(), 3000u);
    EXPECT_EQ(table->GetDisplayRows(), expected);
    box.SetText(u"deep house 1");
    table->ProcessPending();
    for (int i = 0; i < table->GetDisplayCount(); ++i)
        EXPECT_NE(TitleAt(i).find(u"1"), std::u16string::npos);
}

// Over many rows in another order than the one their texts were gathered in (a sort), a key finds
// the same rows as a plain check, in the sorted order, for the first key and for a narrower one.
TEST_F(LargeSearchTest, KeysAfterASortFindTheRowsInTheSortedOrder)
{
    std::vector<SongSpec> specs;
    const char16_t* const words[] = {u"deep", u"house", u"soul", u"acid"};
    for (int i = 0; i < 24000; ++i)
        specs.push_back({std::u16string(words[i % 4]) + u" " + Number((i * 7919) % 24000), words[(i / 4) % 4]});
    MakeTable(specs);
    CGUIEditBox box;
    SearchTitlesAndArtists(&box);
    box.SetText(u"deep");
    table->ProcessPending();  // the texts gathered in the order the rows were added
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    for (const char16_t* key : {u"soul", u"soul 1", u"acid 99", u"zzq"}) {
        box.SetText(key);
        table->ProcessPending();
        const std::u16string text(key);
        const std::u16string first = text.substr(0, text.find(u' '));
        const std::u16string second = text.find(u' ') == std::u16string::npos ? u"" : text.substr(text.find(u' ') + 1);
        std::vector<CGUIEntryData*> expected;
        for (CGUIEntryData* row : table->GetAllRows()) {
            const std::u16string title = row->GetEntry()->GetText(6), artist = row->GetEntry()->GetText(7);
            auto inOne = [&](const std::u16string& word) {
                return title.find(word) != std::u16string::npos || artist.find(word) != std::u16string::npos;
            };
            if (inOne(first) && (second.empty() || inOne(second)))
                expected.push_back(row);
        }
        EXPECT_EQ(table->GetDisplayRows(), expected) << std::string(text.begin(), text.end());
    }
}

// A sort and a click into the search box over enough rows that the sort keys and the search
// texts are read on helper threads: the order is that of one stable sort by the row comparison,
// and the texts gathered tick by tick find what a plain check finds.
TEST_F(LargeSearchTest, SortKeysAndSearchTextsReadOnHelperThreads)
{
    std::vector<SongSpec> specs;
    const char16_t* const words[] = {u"deep", u"house", u"soul", u"acid"};
    for (int i = 0; i < 24000; ++i) {
        const std::u16string number = Number(i);
        specs.push_back({std::u16string(words[i % 4]) + u" " + number + (i % 2 ? u"" : u" b"), words[(i / 4) % 4],
                         words[(i / 16) % 4], i % 3});
    }
    MakeTable(specs);
    table->GetModel()->AddColumn(kFieldArtist);
    table->ProcessPending();
    std::vector<CGUIEntryData*> expected = table->GetDisplayRows();
    std::stable_sort(expected.begin(), expected.end(),
                     [&](CGUIEntryData* a, CGUIEntryData* b) { return SortOrder(kFieldArtist, a, b, false) < 0; });
    table->SetSortField(kFieldArtist);
    table->SetSortReversed(false);
    table->SortRows();
    EXPECT_TRUE(table->GetDisplayRows() == expected);
    CGUIEditBox box;
    box.SetFocus(false);
    SearchTitlesAndArtists(&box);
    table->ProcessPending();
    box.SetFocus(true);
    table->ProcessPending();
    box.SetText(u"deep house");
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), 3000);
    while (table->GetSearchCacheRowCount() < 24000)
        std::this_thread::yield();
}

// Songs as a library file loads them (their lower-case search copies not made yet), in mixed case
// and beyond ASCII: keys typed while the worker has gathered none of the texts find the rows a plain
// check finds, and the very rows, in the same order, that the same keys find once every text is
// gathered.
TEST_F(LargeSearchTest, KeysTypedWhileTheTextsAreGatheredFindWhatTheyFindAfter)
{
    constexpr int kCount = 30000;
    const char16_t* const words[] = {u"Deep", u"HOUSE", u"\u00C9b\u00E8ne", u"dub", u"\u00C0CID"};
    list = std::make_unique<CArraySongList>();
    for (int i = 0; i < kCount; ++i) {
        // Some titles end in a word whose capital İ is a plain i in lower case, at every place
        // within the title's blocks of memory.
        const std::u16string title = std::u16string(words[i % 5]) + u" " + Number(i) +
                                     (i % 3 ? u"" : u" S\u00FC\u00DF") + (i % 7 ? u"" : u" \u0130biza");
        const std::u16string artist = std::u16string(words[(i / 5) % 5]) + u" Band";
        auto* song = new CScreenTestSong((u"/music/" + Number(i) + u".mp3").c_str());
        song->AddRef();
        song->FillText(kFieldTitle, title.c_str(), int(title.size()));
        song->FillText(kFieldArtist, artist.c_str(), int(artist.size()));
        if (i % 4 == 0)
            song->SetAlbum(NewText(u"\u00C9T\u00C9 Album"));  // a copy the setter makes
        songs.push_back(song);
        list->AddSong(song, false);
    }
    table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
    CGUIEditBox box;
    box.SetFocus(false);
    table->SetSearchBox(&box);
    const bool flags[13] = {false, true, true, true, false, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    // The worker is held at its first rows (it reads them under the song-info lock): every key is
    // typed before any text is gathered.
    SongInfoLock().Lock();
    table->SetSongList(list.get());
    table->SetViewRect(CBigRect(0, 0, 600, 200));
    const char16_t* const keys[] = {
        u"d",     u"\u00E9", u"\u00E9b\u00E8ne 1", u"house 2", u"s\u00FC\u00DF", u"\u00E9t\u00E9", u"\u00E0cid band",
        u"ibiza", u"zq"};
    auto plain = [&](const std::u16string& key) {
        std::vector<std::u16string> parts;
        for (size_t at = 0; at <= key.size();) {
            const size_t space = std::min(key.find(u' ', at), key.size());
            parts.push_back(key.substr(at, space - at));
            at = space + 1;
        }
        std::vector<CGUIEntryData*> rows;
        for (CGUIEntryData* row : table->GetAllRows()) {
            std::u16string texts[3];
            for (int f = 0; f < 3; ++f) {
                const char16_t* text = row->GetEntry()->GetText(kFieldTitle + f);
                for (const char16_t* c = text; c && *c; ++c)
                    texts[f] += WCharToLower(*c);
            }
            if (std::all_of(parts.begin(), parts.end(), [&](const std::u16string& part) {
                    return std::any_of(std::begin(texts), std::end(texts),
                                       [&](const std::u16string& t) { return t.find(part) != std::u16string::npos; });
                }))
                rows.push_back(row);
        }
        return rows;
    };
    std::vector<std::vector<CGUIEntryData*>> during;
    table->ProcessPending();
    ASSERT_TRUE(table->HasSearchCache());
    for (const char16_t* key : keys) {
        box.SetText(key);
        table->ProcessPending();
        during.push_back(table->GetDisplayRows());
    }
    EXPECT_EQ(table->GetSearchCacheRowCount(), 0);
    SongInfoLock().Unlock();
    box.SetText(u"");
    table->ProcessPending();
    while (table->GetSearchCacheRowCount() < kCount)
        std::this_thread::yield();
    for (size_t k = 0; k < std::size(keys); ++k) {
        const std::string name = "key " + std::to_string(k);
        EXPECT_EQ(during[k], plain(keys[k])) << name;
        EXPECT_EQ(during[k].empty(), k + 1 == std::size(keys)) << name;
        box.SetText(keys[k]);
        table->ProcessPending();
        EXPECT_EQ(table->GetDisplayRows(), during[k]) << name;
    }
}

// Songs edited on the main thread while the worker gathers the search texts: each
// key finds the texts as they are now, in the order of the rows, whichever side of the worker's
// reading an edit fell.
TEST_F(LargeSearchTest, SongsEditedWhileTheWorkerGathersAreFoundAsEdited)
{
    constexpr int kCount = 30000;
    std::vector<SongSpec> specs;
    for (int i = 0; i < kCount; ++i) {
        const std::u16string number = Number(i);
        specs.push_back({u"track " + number + (i % 1000 == 0 ? u" old" : u""), u"artist"});
    }
    MakeTable(specs);
    CGUIEditBox box;
    box.SetFocus(false);
    SearchTitlesAndArtists(&box);
    table->ProcessPending();
    const std::vector<CGUIEntryData*> order = table->GetDisplayRows();
    box.SetFocus(true);
    table->ProcessPending();  // the worker starts
    ASSERT_TRUE(table->HasSearchCache());
    // Once the worker has read some rows, every 1000th song loses "old" and every 997th gets "fresh"
    // in its title or as its artist: rows read before their edit, and rows not read yet.
    while (table->GetSearchCacheRowCount() == 0)
        std::this_thread::yield();
    std::vector<CSongInfo*> fresh;
    for (int i = 0; i < kCount; ++i) {
        CSongInfo* song = songs[size_t(i)];
        if (i % 1000 == 0) {
            song->SetTitle(NewText(u"track renamed"));
            SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), nullptr);
        }
        if (i % 997 == 0) {
            if (i % 2)
                song->SetTitle(NewText(u"fresh title"));
            else
                song->SetArtist(NewText(u"fresh"));
            SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), nullptr);
            fresh.push_back(song);
        }
    }
    auto shown = [&](const char16_t* text) {
        box.SetText(text);
        table->ProcessPending();
        return table->GetDisplayRows();
    };
    auto rowsOf = [&](const std::vector<CSongInfo*>& wanted) {
        std::vector<CGUIEntryData*> rows;
        for (CGUIEntryData* row : order)
            if (std::count(wanted.begin(), wanted.end(), row->GetRowSong()))
                rows.push_back(row);
        return rows;
    };
    EXPECT_EQ(fresh.size(), 31u);
    EXPECT_EQ(shown(u"fresh"), rowsOf(fresh));
    EXPECT_TRUE(shown(u"old").empty());
    EXPECT_EQ(shown(u"renamed").size(), size_t(kCount / 1000));
    // An edit after the texts were all gathered is found by the next key too.
    while (table->GetSearchCacheRowCount() < kCount)
        std::this_thread::yield();
    songs[5]->SetArtist(NewText(u"latest"));
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(songs[5]), nullptr);
    EXPECT_EQ(shown(u"latest"), rowsOf({songs[5]}));
    EXPECT_EQ(table->GetSearchCacheRowCount(), kCount);
}

// The texts are gathered by the worker as soon as the list has rows, with no click; songs added and
// removed on another thread and songs edited while it gathers are searched as they are now: the
// first key finds the new songs and the edited texts, and neither the removed songs nor the texts
// edited away, whichever side of the worker's reading each change fell.
TEST_F(LargeSearchTest, SongsAddedRemovedAndEditedWhileTheTextsAreGatheredAreFoundAsTheyAreNow)
{
    constexpr int kCount = 30000;
    std::vector<SongSpec> specs;
    for (int i = 0; i < kCount; ++i) {
        const std::u16string number = Number(i);
        specs.push_back({u"track " + number + (i % 1000 == 0 ? u" gone" : u""), i % 997 == 0 ? u"stale" : u"artist"});
    }
    MakeTable(specs);
    CGUIEditBox box;
    box.SetFocus(false);
    SearchTitlesAndArtists(&box);
    table->ProcessPending();  // the worker starts
    ASSERT_TRUE(table->HasSearchCache());
    while (table->GetSearchCacheRowCount() == 0)
        std::this_thread::yield();
    std::vector<CSongInfo*> removed, edited;
    for (int i = 0; i < kCount; ++i) {
        if (i % 1000 == 0)
            removed.push_back(songs[size_t(i)]);
        if (i % 997 == 0) {
            songs[size_t(i)]->SetArtist(NewText(u"fresh"));
            SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(songs[size_t(i)]), nullptr);
            edited.push_back(songs[size_t(i)]);
        }
    }
    std::vector<CSongInfo*> added;
    for (int i = 0; i < 5; ++i)
        added.push_back(MakeSong({u"newcomer " + std::u16string(1, char16_t(u'a' + i)), u"artist"}));
    std::thread other([&] {
        list->Lock();
        for (CSongInfo* song : added)
            list->AddSong(song, true);
        for (CSongInfo* song : removed)
            list->RemoveSong(song, true);
        list->Unlock();
    });
    other.join();
    auto shown = [&](const char16_t* text) {
        box.SetText(text);
        table->ProcessPending();
        std::vector<CSongInfo*> found;
        for (CGUIEntryData* row : table->GetDisplayRows())
            found.push_back(row->GetRowSong());
        std::sort(found.begin(), found.end());
        return found;
    };
    auto sorted = [](std::vector<CSongInfo*> wanted, const std::vector<CSongInfo*>& without = {}) {
        std::erase_if(wanted, [&](CSongInfo* song) { return std::count(without.begin(), without.end(), song) > 0; });
        std::sort(wanted.begin(), wanted.end());
        return wanted;
    };
    EXPECT_EQ(shown(u"newcomer"), sorted(added));
    EXPECT_TRUE(shown(u"gone").empty());
    EXPECT_EQ(shown(u"fresh"), sorted(edited, removed));  // song 0 was edited, then removed
    EXPECT_TRUE(shown(u"stale").empty());
    while (table->GetSearchCacheRowCount() < kCount - int(removed.size()) + int(added.size()))
        std::this_thread::yield();
    EXPECT_EQ(table->GetSearchCacheRowCount(), kCount - int(removed.size()) + int(added.size()));
    // Changes after the texts were all gathered are followed by the next key too.
    list->Lock();
    list->RemoveSong(added[0], true);
    list->Unlock();
    added[1]->SetTitle(NewText(u"latest"));
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(added[1]), nullptr);
    EXPECT_EQ(shown(u"newcomer"), sorted({added[2], added[3], added[4]}));
    EXPECT_EQ(shown(u"latest"), sorted({added[1]}));
}

// Rows follow entries added and removed on another thread: untouched rows keep their objects, the
// removed entries' rows go, and nothing reads a song after its list released it.
TEST_F(LargeSearchTest, RowsFollowAddsAndRemovesMadeOnAnotherThread)
{
    MakeTable({
        {u"Zulu", u"Beta", u"B2", 2},
        {u"Alpha", u"Beta", u"B1", 1},
        {u"Mike", u"Alpha", u"A1", 3},
        {u"Echo", u"Beta", u"B1", 2},
    });
    ASSERT_EQ(table->GetDisplayCount(), 4);
    std::vector<CGUIEntryData*> before = table->GetAllRows();
    CScreenTestSong* added[3];
    for (int i = 0; i < 3; ++i)
        added[i] = MakeSong({u"New " + std::u16string(1, char16_t(u'1' + i)), u"Gamma"});
    CSongInfo* removed = songs[0];
    std::thread worker([&] {
        list->Lock();
        for (CScreenTestSong* song : added)
            list->AddSong(song, true);
        list->RemoveSong(removed, true);
        list->Unlock();
    });
    worker.join();
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), 6);
    int kept = 0;
    for (CGUIEntryData* row : table->GetAllRows())
        kept += std::count(before.begin(), before.end(), row) ? 1 : 0;
    EXPECT_EQ(kept, 3);  // no full rebuild
    for (int i = 0; i < table->GetDisplayCount(); ++i)
        EXPECT_NE(TitleAt(i), u"Zulu");
}

}  // namespace
