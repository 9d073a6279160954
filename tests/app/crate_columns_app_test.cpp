// A crate's own columns and sort order in the running program: read from its crate file, shown by its
// track list while "Custom Crate Columns Button" is on, and the user's change is in the file after the
// program quits, so the next start shows it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app_test_support.h"
#include "app_ticks.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "foundation/file_utils.h"
#include "foundation/preferences_testing.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "app/scratch.h"
#include "bus/app_message_ids.h"
#include "gui/gui_widgets.h"
#include "gui/gui_popup_menu.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/entry_data_table.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_selector.h"
#include "screens/library/gui_song_container.h"
#include "tests/support/scoped_temp.h"

namespace {

using apptest::Settle;

using Bytes = std::vector<uint8_t>;

Bytes Field(const char* tag, const Bytes& payload)
{
    Bytes out(tag, tag + 4);
    const uint32_t n = uint32_t(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Text(const std::string& ascii)
{
    Bytes out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(uint8_t(c));
    }
    return out;
}

Bytes Cat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string U8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string out(utf8 ? utf8 : "");
    delete[] utf8;
    return out;
}

// A user column of the list's model: (field id, width); the sort column and its direction.
struct Shown {
    std::vector<int> columns;
    int sort = 0;
    bool reversed = false;
};

Shown ShownBy(CEntryDataTable* model)
{
    Shown shown;
    CContainerList* list = model->GetColumns();
    list->Lock();
    for (const CContainerLinked* node = list->GetHeadNode(); node; node = node->GetNext()) {
        auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (column->IsOptional())
            shown.columns.push_back(column->GetId());
    }
    list->Unlock();
    shown.sort = model->GetSortColumn();
    shown.reversed = model->IsSortReversed();
    return shown;
}

class CrateColumnsApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
    }
    void TearDown() override
    {
        if (running)
            Quit();
    }
    // `before` runs once the support folder is known, before the program starts.
    void Start(const std::function<void()>& before = {})
    {
        InitProcessServices();
        if (before)
            before();
        StartApplication(CBigRect(0, 0, 1024, 700));
        running = true;
        Settle();
    }
    void Quit()
    {
        ShutdownApplication();
        ShutdownProcessServices();
        ResetPreferencesForTesting();
        running = false;
    }
    // The crate once the start-up drive has loaded it (null when it did not come in time).
    CCrate* AwaitCrate(const char16_t* name)
    {
        const auto end = std::chrono::steady_clock::now() + apptest::Patience();
        while (std::chrono::steady_clock::now() < end) {
            Settle();
            if (CCrate* crate = gCrateManager ? gCrateManager->FindCrate(CWideString(name)) : nullptr)
                return crate;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
    CGUISongContainer* TrackListOf(CCrate* crate)
    {
        auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
        return library ? dynamic_cast<CGUISongContainer*>(library->GetCrateTrackList(crate)) : nullptr;
    }
    // The setup screen's switch, clicked on.
    void CustomColumnsOn()
    {
        auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Custom Crate Columns Button"));
        ASSERT_NE(button, nullptr);
        button->SetState(true);
        SendAppMessage(button->GetEvent(0), 1, button);
        Settle();
    }
    apptest::ScratchHome home;
    std::string conf;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    bool running = false;
};

TEST_F(CrateColumnsApp, ACratesColumnsAndSortAreShownAndTheUsersChangeSurvivesTheExit)
{
    // The crate file as an earlier run left it: sorted by artist, reversed; columns song, bpm (60) and
    // artist.
    Start([&] {
        InitSupportFolder();  // the start-up drive's library folder, under the test's home
        const std::string folder = U8(GetSubcratesFolder(u"/", false));
        ASSERT_EQ(folder.rfind(home.root, 0), 0u) << folder;
        std::filesystem::create_directories(folder);
        std::ofstream out(folder + "/Set.crate", std::ios::binary);
        ASSERT_TRUE(out) << folder;

        const Bytes bytes = Cat({Field("vrsn", Text("1.0/Vorlan Dravon Crate")),
                                 Field("osrt", Cat({Field("tvcn", Text("artist")), Field("brev", Bytes{1})})),
                                 Field("ovct", Cat({Field("tvcn", Text("song")), Field("tvcw", Text("0"))})),
                                 Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("60"))})),
                                 Field("ovct", Cat({Field("tvcn", Text("artist")), Field("tvcw", Text("0"))}))});
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    });
    CCrate* crate = AwaitCrate(u"Set");
    ASSERT_NE(crate, nullptr);
    CGUISongContainer* list = TrackListOf(crate);
    ASSERT_TRUE(list && list->GetModel());
    CustomColumnsOn();
    Shown shown = ShownBy(list->GetModel());
    EXPECT_EQ(shown.columns, (std::vector<int>{kFieldTitle, kFieldBPMRounded, kFieldArtist}))
        << "the crate file's columns";
    EXPECT_EQ(shown.sort, kFieldArtist);
    EXPECT_TRUE(shown.reversed);
    EXPECT_EQ(list->GetModel()->GetColumnWidth(kFieldBPMRounded), 60);

    // The user opens the crate, takes the bpm column away, adds the album and sorts by it.
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_TRUE(library && library->GetCrateTree()->SelectByName(u"Set"));
    library->ShowSelectedTrackList();
    Settle();
    ASSERT_EQ(library->GetShownTrackList(), static_cast<CGUIScrolledWindow*>(list));
    CEntryDataTable* model = list->GetModel();
    model->RemoveColumn(kFieldBPMRounded);
    model->AddColumn(kFieldAlbum);
    model->SetColumnOptional(kFieldAlbum, true);
    list->SortByColumn(kFieldAlbum);
    // The shown list's next updates carry the change to its crate.
    const auto storedLayout = [&] {
        std::vector<std::string> stored;
        for (const auto& [name, width] : crate->GetLayoutItems())
            stored.push_back(U8(name));
        CWideString sort;
        bool reversed = true;
        if (crate->GetStoredSort(&sort, &reversed))
            stored.push_back((reversed ? "rsort " : "sort ") + U8(sort));
        return stored;
    };
    const std::vector<std::string> changed = {"song", "artist", "album", "sort album"};
    EXPECT_TRUE(apptest::TickUntil([&] { return storedLayout() == changed; }));
    shown = ShownBy(model);
    ASSERT_EQ(shown.columns, (std::vector<int>{kFieldTitle, kFieldArtist, kFieldAlbum}));
    ASSERT_EQ(shown.sort, kFieldAlbum);

    Quit();
    Start();
    crate = AwaitCrate(u"Set");
    ASSERT_NE(crate, nullptr);
    list = TrackListOf(crate);
    ASSERT_TRUE(list && list->GetModel());
    CustomColumnsOn();
    shown = ShownBy(list->GetModel());
    EXPECT_EQ(shown.columns, (std::vector<int>{kFieldTitle, kFieldArtist, kFieldAlbum}))
        << "the user's columns after the restart";
    EXPECT_EQ(shown.sort, kFieldAlbum);
    EXPECT_FALSE(shown.reversed);
}

}  // namespace

namespace {

// The library's own track list: the columns, the sort and the crate column's width the user leaves are
// shown after the next start.
TEST_F(CrateColumnsApp, TheMainListsColumnsAndSortSurviveTheExit)
{
    Start();
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_TRUE(list && list->GetModel());
    CEntryDataTable* model = list->GetModel();
    model->RemoveColumn(kFieldAlbum);
    model->AddColumn(kFieldComposer);
    model->SetColumnOptional(kFieldComposer, true);
    list->SortByColumn(kFieldComposer);
    list->SortByColumn(kFieldComposer);
    const Shown changed = ShownBy(model);
    ASSERT_EQ(changed.sort, kFieldComposer);
    ASSERT_TRUE(changed.reversed);
    // The crate column made 60 px wider with the mouse.
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(library, nullptr);
    const int divider = library->GetVerticalDividerPosition();
    const CBigRect grip = library->GetVerticalDividerRect();
    const int x = (grip.left + grip.right) / 2, y = (grip.top + grip.bottom) / 2;
    gScratch->MouseDown(x, y, 0);
    gScratch->MouseDrag(x + 30, y);
    gScratch->MouseDrag(x + 60, y);
    gScratch->MouseUp(x + 60, y);
    Settle();
    ASSERT_EQ(library->GetVerticalDividerPosition(), divider + 60);
    for (int i = 0; i < 4; ++i)
        apptest::Tick();

    // The exit sequence keeps the lists' layouts in "window.pref".
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    Quit();
    Start();
    list = CGUISongContainer::GetMainLibraryList();
    ASSERT_TRUE(list && list->GetModel());
    const Shown shown = ShownBy(list->GetModel());
    EXPECT_EQ(shown.columns, changed.columns);
    EXPECT_EQ(shown.sort, kFieldComposer);
    EXPECT_TRUE(shown.reversed);
    library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->GetVerticalDividerPosition(), divider + 60);
}

}  // namespace

namespace {

// The "Columns..." menu of the library's own track list: a column ticked there is shown at once, one
// unticked goes, the menu's ticks follow, and the choice is what the next start shows.
TEST_F(CrateColumnsApp, ColumnsChosenInTheColumnsMenuSurviveTheExit)
{
    Start();
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_TRUE(list && list->GetModel());
    const std::u16string composer = GetEntryFieldName(kFieldComposer);
    const std::u16string album = GetEntryFieldName(kFieldAlbum);
    ASSERT_FALSE(list->GetModel()->HasColumn(kFieldComposer));
    ASSERT_TRUE(list->GetModel()->HasColumn(kFieldAlbum));
    CGUIPopupMenu* menu = list->GetColumnsMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->IsItemTicked(composer));
    ASSERT_TRUE(menu->IsItemTicked(album));
    // What a click on an item of the open menu does: flip its tick, then close the menu.
    menu->SetItemTicked(composer.c_str(), true);
    menu->SetItemTicked(album.c_str(), false);
    SendAppMessage(kCloseMenu, reinterpret_cast<intptr_t>(menu), menu);
    Settle();
    for (int i = 0; i < 4; ++i)
        apptest::Tick();
    EXPECT_TRUE(list->GetModel()->HasColumn(kFieldComposer));
    EXPECT_FALSE(list->GetModel()->HasColumn(kFieldAlbum));

    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    Quit();
    Start();
    list = CGUISongContainer::GetMainLibraryList();
    ASSERT_TRUE(list && list->GetModel());
    EXPECT_TRUE(list->GetModel()->HasColumn(kFieldComposer));
    EXPECT_FALSE(list->GetModel()->HasColumn(kFieldAlbum));
    menu = list->GetColumnsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsItemTicked(composer));
    EXPECT_FALSE(menu->IsItemTicked(album));
}

}  // namespace
