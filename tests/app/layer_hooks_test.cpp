// The application's answers to the lower layers: what the decks and the tag-writing queue ask reaches
// the application object and the status line.
#include "app/application_controls.h"
#include "app/application_hooks.h"
#include "app/application_library.h"
#include "app/layout_gui.h"
#include "app/scratch_audio_hardware.h"
#include "app/scratch_deck_manager_decks.h"
#include "audio/audio_hooks.h"
#include "controls/controls_hooks.h"
#include "foundation/foundation_hooks.h"
#include "gui/gui_hooks.h"
#include "library/database_manager.h"
#include "library/library_hooks.h"
#include "midi/midi_hooks.h"
#include "screens/library/library_screen_hooks.h"
#include "deck/deck_controllers.h"
#include "deck/deck_manager.h"
#include "gui/gui_progress_bar.h"
#include "gui/status_bar.h"
#include "scratch_fakes.h"

#include <memory>
#include <type_traits>

namespace scratchtest {
namespace {

class LayerHooks : public ScratchTest {};

// Every question a lower layer may ask has an answer of the application's own: the interfaces have no
// answers of their own, so an application class that leaves one out cannot be made.
static_assert(!std::is_abstract_v<CApplicationHooks> && !std::is_abstract_v<CApplicationMetadataHooks> &&
              !std::is_abstract_v<CApplicationDeckHooks> && !std::is_abstract_v<CApplicationControlsHooks>);
static_assert(std::is_abstract_v<CAppHooks> && std::is_abstract_v<CFoundationHooks> &&
              std::is_abstract_v<CMetadataHooks> && std::is_abstract_v<CDeckHooks> && std::is_abstract_v<CAudioHooks> &&
              std::is_abstract_v<CLibraryHooks> && std::is_abstract_v<CGUIHooks> &&
              std::is_abstract_v<CControlsHooks> && std::is_abstract_v<CLibraryScreenHooks> &&
              std::is_abstract_v<CMIDIHooks> && std::is_abstract_v<CDeckControllerFactory>);

// The same holds for the application object's ports.
static_assert(std::is_abstract_v<CScratchGUI> && std::is_abstract_v<CScratchDecks> &&
              std::is_abstract_v<CScratchLibrary> && std::is_abstract_v<CScratchHardware>);
static_assert(!std::is_abstract_v<CLayoutScratchGUI> && !std::is_abstract_v<CDeckManagerDecks> &&
              !std::is_abstract_v<CApplicationLibrary> && !std::is_abstract_v<CScratchAudioHardware>);

// A deck in neither internal nor relative mode plays by timecode: the deck manager's auto play is off
// for it, on for a deck in internal mode, and nobody is in absolute mode without the application object.
TEST_F(LayerHooks, AbsoluteModeReachesTheDeckManager)
{
    CApplicationDeckHooks hooks;
    SetDeckHooks(&hooks);
    auto manager = std::make_unique<CDeckManager>(kDefaultDecks);
    manager->SetAutoPlay(0, true);
    manager->SetAutoPlay(1, true);
    EXPECT_FALSE(hooks.IsDeckInAbsoluteMode(0)) << "no application object";
    decks.decks[0].internal = false;
    App();
    EXPECT_TRUE(hooks.IsDeckInAbsoluteMode(0));
    EXPECT_FALSE(hooks.IsDeckInAbsoluteMode(1));
    EXPECT_FALSE(manager->IsAutoPlayActive(0)) << "auto play waits while the record drives the deck";
    EXPECT_TRUE(manager->IsAutoPlayActive(1));
    decks.decks[0].relative = true;
    EXPECT_FALSE(hooks.IsDeckInAbsoluteMode(0));
    EXPECT_TRUE(manager->IsAutoPlayActive(0));
    manager.reset();
    SetDeckHooks(nullptr);
}

// The queue's "Writing Tags" notice shows on the status line while the application object exists.
TEST_F(LayerHooks, TagWriteStatusShowsOnTheStatusLine)
{
    CApplicationHooks appHooks;
    SetAppHooks(&appHooks);
    CGUIProgressBarWithText line;
    gStatusBarManager = new CStatusBarManager(&line);
    CApplicationMetadataHooks hooks;
    hooks.ShowTagWriteStatus(u"Writing Tags: /music/a.mp3");
    gStatusBarManager->Run();
    EXPECT_EQ(line.GetMessage(), u"") << "no application object: nothing is shown";
    App();
    hooks.ShowTagWriteStatus(u"Writing Tags: /music/a.mp3");
    gStatusBarManager->Run();
    EXPECT_EQ(line.GetMessage(), u"Writing Tags: /music/a.mp3");
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
    SetAppHooks(nullptr);
}

// The drives show what they load on the status row's text line, which the application object hands
// to the library as its progress display; once taken back (the layout goes), nothing reaches it.
TEST_F(LayerHooks, DriveLoadingShowsOnTheStatusRow)
{
    CDatabaseManager database;
    CDatabaseManager* saved = gDatabaseManager;
    gDatabaseManager = &database;
    CGUIProgressBarWithText line;
    CApplicationLibrary library;
    library.SetProgressDisplay(&line);
    database.ShowProgress(u"Loading: Song Database");
    EXPECT_EQ(line.GetMessage(), u"Loading: Song Database");
    database.SetProgressBar(nullptr);
    database.ShowProgress(u"Loading Crates: A");
    EXPECT_EQ(line.GetMessage(), u"Loading: Song Database");
    gDatabaseManager = saved;
}

}  // namespace
}  // namespace scratchtest
