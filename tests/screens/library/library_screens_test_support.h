#pragma once
// Shared pieces of the library screen tests: songs that read nothing from disk, a song list filled
// with them, and a track list over it drawn into an offscreen canvas.

#include "../../gui/gui_test_support.h"
#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_edit_box.h"
#include "library/entry_data_table.h"
#include "library/song_entry.h"
#include "library/song_list.h"
#include "library/sort_order.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "metadata/song_writer_manager.h"
#include "platform/canvas.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/library_screen_support.h"
#include "tests/support/null_hooks.h"

#include <memory>
#include <string>
#include <vector>

// The header's cells in order.
inline std::vector<CGUIEntryDataColumn*> HeaderCells(const CGUIColumnHeader* header)
{
    std::vector<CGUIEntryDataColumn*> cells;
    for (CGUIEntryDataColumn* cell = header->FirstCell(); cell; cell = header->NextCell(cell))
        cells.push_back(cell);
    return cells;
}

// The table order of two rows by `field` as a sort by it takes it: text fields by their search
// copies, others by value.
inline int SortOrder(int field, CGUIEntryData* a, CGUIEntryData* b, bool reversed)
{
    return GetEntryFieldType(field) == kFieldText ? CGUIEntryData::CompareEntriesByFieldText(field, a, b, reversed)
                                                  : CGUIEntryData::CompareEntriesByField(field, a, b, reversed);
}

class CScreenTestSong : public CSongInfo {
public:
    explicit CScreenTestSong(const char16_t* path) : CSongInfo(0, path, false) {}
    void ReadStoredOverview() override {}
    void ReadInfo() override { ++reads; }
    bool OnLastRelease(bool) override { return false; }
    int reads = 0;
};

inline char16_t* NewText(const std::u16string& text)
{
    auto* out = new char16_t[text.size() + 1];
    std::char_traits<char16_t>::copy(out, text.c_str(), text.size() + 1);
    return out;
}

struct SongSpec {
    std::u16string title, artist, album;
    int track = 0;
    const char16_t* bpm = nullptr;
    std::u16string genre;
};

// The dark booth palette the goldens use: every colour the library rows and header name.
inline void InstallLibraryColours()
{
    struct {
        const char16_t* name;
        const char16_t* hex;
    } colours[] = {
        {u"kRGBSongUnselectedBG", u"181A1E"},
        {u"kRGBSongUnselectedBGOdd", u"202328"},
        {u"kRGBSongFocusSelectedBG", u"8A3A10"},
        {u"kRGBSongNonfocusSelectedBG", u"3A3F48"},
        {u"kRGBSongUnselectedText", u"D0D4DA"},
        {u"kRGBSongFocusSelectedText", u"FFFFFF"},
        {u"kRGBSongNonfocusSelectedText", u"E0E0E0"},
        {u"kRGBTextDividingLine", u"30343A"},
        {u"kRGBTitleBarBG", u"2A2D33"},
        {u"kRGBTitleBarSelectedBG", u"4A505A"},
        {u"kRGBTitleBarText", u"A8AEB8"},
        {u"kRGBSelectedTitleBarText", u"FFFFFF"},
        {u"kRGBTitleBarDivider", u"14161A"},
        {u"kRGBUnselectedBG", u"121418"},
        {u"kRGBMissingText", u"FF7777"},
        {u"kRGBRecentlyPlayedText", u"66DD66"},
        {u"kRGBSongLabelUnselectedText", u"7A8088"},
        {u"kRGBSongLabelFocusSelectedText", u"FFD0B0"},
        {u"kRGBScrollBarTrackColor", u"3A3F48"},
    };
    for (const auto& c : colours)
        CColorManager::SetColor(c.name, c.hex);
}

// The application's answer to kQueryDeleteMode: the library is not protected.
struct UnprotectedLibrary : CMessageReceiver {
    bool Receive(int, intptr_t value, void*) override
    {
        if (value)
            *reinterpret_cast<uint8_t*>(value) = 1;
        return true;
    }
};

// The song layer's hooks as the application answers them for the library screens: the library's
// text width and natural order; queued tag writes go to `writer` when there is one and are recorded
// when `recordQueue` is set.
class LibraryMetadataHooks : public CNullMetadataHooks {
public:
    bool HasTagWriteQueue() override { return writer != nullptr || recordQueue; }
    void QueueTagWrite(CSongInfo* song, int kind) override
    {
        if (writer)
            writer->QueueSong(song, kind);
        if (recordQueue)
            queued.push_back(song);
    }
    int MeasureText(const char16_t* text) override { return LibraryEntryTextWidth(text); }
    int CompareNatural(const char16_t* a, const char16_t* b) override { return ::CompareNatural(a, b); }
    bool NaturalSortKey(const char16_t* text, std::string* key) override { return ::NaturalSortKey(text, key); }

    CSongWriterManager* writer = nullptr;
    bool recordQueue = false;
    std::vector<CSongInfo*> queued;
};

class LibraryScreenTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        RegisterForAppMessage(kQueryDeleteMode, &unprotected);
        canvas = std::make_unique<platform::PlatformCanvas>(640, 240);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        InstallLibraryColours();
        SetMetadataHooks(&metadata);
    }
    void TearDown() override
    {
        table.reset();
        list.reset();
        for (CSongInfo* song : songs)
            song->Release();
        songs.clear();
        ShutdownPlatformLayer();
        SetMetadataHooks(nullptr);
        UnregisterFromAppMessage(kQueryDeleteMode, &unprotected);
        GuiTest::TearDown();
    }

    LibraryMetadataHooks metadata;

    CScreenTestSong* MakeSong(const SongSpec& spec)
    {
        std::u16string path = u"/music/" + spec.artist + u"/" + spec.title + u".mp3";
        auto* song = new CScreenTestSong(path.c_str());
        song->AddRef();
        song->SetTitle(NewText(spec.title));
        song->SetArtist(NewText(spec.artist));
        if (!spec.album.empty())
            song->SetAlbum(NewText(spec.album));
        if (!spec.genre.empty())
            song->SetGenre(NewText(spec.genre));
        if (spec.track)
            song->SetTrackNumber(spec.track);
        if (spec.bpm)
            song->SetBPMText(NewText(spec.bpm));
        songs.push_back(song);
        return song;
    }

    // A track list of `kind` over a list holding the songs, laid out in a view of the size given.
    void MakeTable(const std::vector<SongSpec>& specs, int kind = 0, int width = 600, int height = 200)
    {
        list = std::make_unique<CArraySongList>();
        for (const SongSpec& spec : specs)
            list->AddSong(MakeSong(spec), false);
        table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(kind));
        table->SetSongList(list.get());
        table->SetViewRect(CBigRect(0, 0, width, height));
        table->ProcessPending();
    }

    std::u16string TitleAt(int index)
    {
        CGUIEntryData* row = table->GetDisplayRow(index);
        const char16_t* text = row && row->GetEntry() ? row->GetEntry()->GetText(6) : nullptr;
        return text ? text : u"";
    }
    std::vector<std::u16string> Titles()
    {
        std::vector<std::u16string> out;
        for (int i = 0; i < table->GetDisplayCount(); ++i)
            out.push_back(TitleAt(i));
        return out;
    }
    // Jumps to each letter in turn: the anchor lands on the title given with it.
    struct LetterJump {
        const char16_t* letter;
        const char16_t* lands;
    };
    void ExpectLetterJumps(std::initializer_list<LetterJump> jumps)
    {
        for (const LetterJump& jump : jumps) {
            EXPECT_TRUE(table->JumpToChar(jump.letter)) << std::string(jump.letter, jump.letter + 1);
            EXPECT_EQ(TitleAt(table->GetAnchorIndex()), jump.lands);
        }
    }
    // A point inside row `index` of a list view, `x` pixels from the left.
    GUIPoint RowPoint(int index, int x = 300)
    {
        CBigRect r;
        table->GetRowRect(index, &r);
        return GUIPoint{int16_t(r.top + 3), int16_t(x)};
    }

    UnprotectedLibrary unprotected;
    std::unique_ptr<platform::PlatformCanvas> canvas;
    std::vector<CSongInfo*> songs;
    std::unique_ptr<CArraySongList> list;
    std::unique_ptr<CGUISongContainer> table;
};
