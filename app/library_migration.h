#pragma once
// Moving or copying a crate to another place (another drive, typically): MIGRATE on the library's
// tool strip (kCopyCrate) asks for the destination folder in the desktop's folder panel, queues the
// crate selected in the crate tree (its songs into a folder of the crate's name there, each subcrate's
// into a folder below) and lets the migrator check the space and ask Copy or Move in its popup.
// Thread: main thread only; the folder panel answers on its own thread and is handed over by a posted
// message.

#include "bus/message_dispatcher.h"

#include <memory>
#include <string>

class CCrate;
class CCrateManager;
class CDatabaseManager;
class CGUILibraryMigratorPopup;
class CLibraryMigrator;

class CLibraryMigration : public CMessageReceiver {
public:
    // The message that carries the chosen folder (a new[] path) from the folder panel's thread.
    static constexpr int kFolderChosenMessage = 1308;

    CLibraryMigration(CDatabaseManager* database, CCrateManager* crates);
    ~CLibraryMigration() override;
    CLibraryMigration(const CLibraryMigration&) = delete;
    CLibraryMigration& operator=(const CLibraryMigration&) = delete;

    // Queues the crate's tree under `folder`/<crate name as one folder name> and asks the user how (after
    // the space check).
    // Returns: false without a crate or folder.
    bool MigrateCrate(CCrate* crate, const std::u16string& folder);
    CLibraryMigrator* GetMigrator() const { return m_migrator.get(); }
    CGUILibraryMigratorPopup* GetPopup() const { return m_popup.get(); }

    bool Receive(int message, intptr_t value, void* sender) override;

private:
    static void FolderChosen(const char16_t* path, void* user);
    CCrate* SelectedCrate();

    std::unique_ptr<CLibraryMigrator> m_migrator;
    std::unique_ptr<CGUILibraryMigratorPopup> m_popup;
    std::u16string m_crateName;  // the full name of the crate the open folder panel is for
};

extern CLibraryMigration* gLibraryMigration;
