/*
 * Carries a crate from a button press to the migrator in two steps, since the folder panel answers
 * later and on its own thread. On kCopyCrate, Receive keeps the selected crate's full name and
 * opens the panel; the panel's callback posts the path back, and Receive then finds the crate by
 * that name and passes both to MigrateCrate. Nothing is queued while the migrator is running.
 */
#include "app/library_migration.h"

#include "app/native_panels.h"
#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "bus/app_utils.h"
#include "foundation/wstr.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/library_migrator.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_migrator_popup.h"
#include "screens/library/gui_library_selector.h"

CLibraryMigration* gLibraryMigration = nullptr;

namespace {
CCrateManager* g_crates = nullptr;
}  // namespace

CLibraryMigration::CLibraryMigration(CDatabaseManager* database, CCrateManager* crates)
    : m_migrator(std::make_unique<CLibraryMigrator>(database, crates)),
      m_popup(std::make_unique<CGUILibraryMigratorPopup>())
{
    g_crates = crates;
    RegisterForAppMessage(kCopyCrate, this);
    RegisterForAppMessage(kFolderChosenMessage, this);
}

CLibraryMigration::~CLibraryMigration()
{
    UnregisterFromAppMessage(kCopyCrate, this);
    UnregisterFromAppMessage(kFolderChosenMessage, this);
    // Runs before the members are destroyed, so the popup and the migrator both still exist while
    // a migration is stopped.
    m_migrator->Cancel();
    g_crates = nullptr;
}

CCrate* CLibraryMigration::SelectedCrate()
{
    // A missing layout, library, tree or selection gives null, and so does a row whose song list
    // is not a crate.
    auto* library =
        gLayoutManager ? dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library")) : nullptr;
    CGUILibrarySelector* tree = library ? library->GetCrateTree() : nullptr;
    CGUILibrarySelectorElement* row = tree ? tree->GetSelectedRow() : nullptr;
    return row ? dynamic_cast<CCrate*>(row->GetSongList()) : nullptr;
}

bool CLibraryMigration::MigrateCrate(CCrate* crate, const std::u16string& folder)
{
    if (!crate || folder.empty() || m_migrator->IsRunning())
        return false;
    // Both /mnt/usb and /mnt/usb/ lead to /mnt/usb/ plus the crate's folder name.
    std::u16string destination = folder;
    if (destination.back() != u'/')
        destination += u'/';
    destination += CLibraryMigrator::FolderName(crate->GetShortName().GetString());
    m_migrator->QueueCrate(destination, crate);
    SendAppMessage(kLibraryMigratorFinishedAddtoQueue, 0, this);
    return true;
}

void CLibraryMigration::FolderChosen(const char16_t* path, void* user)
{
    // The path is valid only during this call, so the message carries a copy, which Receive frees;
    // user is the CLibraryMigration and becomes the sender.
    PostAppMessage(kFolderChosenMessage, MessageValue(WStrDup(path)), user);
}

bool CLibraryMigration::Receive(int message, intptr_t value, void* sender)
{
    if (message == kFolderChosenMessage && sender == this) {
        // Owned from here on, so the copy is freed even when no crate is found.
        std::unique_ptr<char16_t[]> folder(MessageObject<char16_t>(value));
        // Looked up again by name, because the crate may have been deleted while the panel was
        // open.
        CCrate* crate =
            g_crates && !m_crateName.empty() ? g_crates->FindCrate(CWideString(m_crateName.c_str())) : nullptr;
        m_crateName.clear();
        if (folder && crate)
            MigrateCrate(crate, folder.get());
        return true;
    }
    if (message != kCopyCrate)
        return false;
    // The button sends its state: act on the press, and let it spring back.
    if (auto* button = dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender))) {
        if (!button->GetState())
            return false;
        button->SetState(false);
        button->SetDirty(true);
    }
    if (m_migrator->IsRunning()) {
        SetStatusBarText(u"A migration is already running", false, 0, 3000);
        return true;
    }
    CCrate* crate = SelectedCrate();
    if (!crate) {
        SetStatusBarText(u"Select the crate to move or copy in the crate list", false, 0, 3000);
        return true;
    }
    m_crateName = crate->GetFullName().GetString();
    ShowFilePanel(&CLibraryMigration::FolderChosen, this, 1);
    return true;
}
