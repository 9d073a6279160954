#pragma once
// CLibraryFolder: the crate side of one drive's library folder. Beside the song database file the
// folder holds:
//
//   "Subcrates/<crate file name>"          one crate file per crate with songs on the drive
//   "Subcrates/Videos/<crate file name>"   a copy of each saved crate file that holds a video (read
//                                          only for a crate whose own file is missing)
//   "SmartCrates/<name>.scrate"            the smart crates (start-up drive only)
//   "Crates/<top-level name>.crate"        for older readers: each top-level crate with the songs of
//                                          its whole subtree (written at each save, never read when
//                                          "Subcrates" exists)
//   "*.dvc"                                oldest crate files, text records with "file" items (read
//                                          once when neither "Subcrates" nor "Crates" exists)
//   "neworder.pref"                        the crate order: one record, one "crate" item per crate
//   "order.pref"                           the legacy crate order (read when "neworder.pref" is missing)
//   "collapsed.pref"                       one record with a "playlist" item per collapsed crate
//
// The ".pref" and ".dvc" files are text record files (foundation/record_manager.h).
//
// Loading (the drive's thread): smart crates, then the crates of "Subcrates" (video copies first), or
// a one-time conversion of the legacy "Crates" folder or of ".dvc" files, whose crates are then saved
// into "Subcrates" at once (the legacy files stay); then the crate order and the collapsed crates.
// Saving (the caller's thread, the drive's thread stopped): crate order, smart crates, dirty crates
// and their video copies, the legacy copies.
//
// Safety: names read from files never become paths outside the library folder (crate file names are
// encoded, crate.h; song paths must lead under the drive's root); every file here is written under a
// temporary name, synced, and renamed over the old one, so a failed write keeps the old file.
// Thread: one call at a time per drive; the crate manager's locks are taken inside.

#include "foundation/wide_string.h"

#include <vector>

class CCrate;
class CCrateManager;
class CDriveContainer;

class CLibraryFolder {
public:
    // Both must outlive the object; the crate manager may be null (then nothing is done).
    CLibraryFolder(CDriveContainer* drive, CCrateManager* crates);

    static constexpr const char16_t* kOrderFile = u"neworder.pref";
    static constexpr const char16_t* kLegacyOrderFile = u"order.pref";
    static constexpr const char16_t* kCollapsedFile = u"collapsed.pref";

    // ---- Loading
    // Everything in the order above. Returns: the number of crate files read.
    int LoadCrates();
    int LoadSmartCrates();
    int LoadSubcrates();
    int LoadVideoCrates();
    int ImportLegacyCratesFolder();
    int ImportLegacyCrateFiles();
    // Moves the named crates after the others, in file order; posts kReorderedCrates (legacy file) or
    // kSortCrates. Returns: true when a file was read.
    bool LoadCrateOrder();
    // Marks the named crates collapsed and posts kCollapsePlaylistSelector for each, then
    // kFinishedReadingSelectorCollapsedStates. Returns: true when the file was read.
    bool LoadCollapsedStates();

    // ---- Saving
    // The crates of this drive in list order (a smart crate only on the start-up drive). No crate:
    // the file is deleted. Returns: false when a file that should be there could not be written.
    bool WriteCrateOrder();
    bool WriteCollapsedStates();
    // Crate order, smart crates, dirty crates with their video copies, legacy copies.
    // Returns: false when one file could not be written (its old file stays).
    bool SaveCrates();

    // Writes text records to `path` through a temporary file renamed over it; each record is a list
    // of (name, value) items. Returns: false (the old file untouched) when anything failed.
    using Record = std::vector<std::pair<CWideString, CWideString>>;
    static bool WriteRecordFile(const CWideString& path, const std::vector<Record>& records);
    // The records of a text record file; false when it does not open.
    static bool ReadRecordFile(const CWideString& path, std::vector<Record>* records);

private:
    bool IsStartupDrive() const;
    bool BelongsHere(CCrate* crate);
    // The start-up drive keeps the files of crates that hold no song anywhere.
    bool KeepsSonglessCrate(CCrate* crate);
    // The crate files (and, with `smartCrates`, the smart crate files) without the crate order.
    bool SaveCrateFiles(bool smartCrates);
    // Loads a crate's file from another place than its own (legacy or video copy). `failed` tells
    // whether the file was there but could not be read as a crate file.
    bool LoadFromFile(CCrate* crate, const CWideString& file, bool* failed = nullptr);
    // A crate file that could not be read: named on the status bar, and the step's progress stops.
    void NoteLoadFailure(const CWideString& name);
    // Writes the crate's whole file (with the songs of its subtree) to `target` safely.
    bool WriteCrateCopy(CCrate* crate, const CWideString& target, bool includeSubcrates);
    std::vector<CWideString> ListFiles(const CWideString& folder, const char16_t* extension);
    // The loading progress of one step: "<prefix><name>" for each file until one failed to load; the
    // step's end clears it unless a file failed (then its text stays).
    void ShowLoading(const char16_t* prefix, const CWideString& name);
    // The table layout a legacy ".dvc" record carries becomes the crate's stored layout.
    void ReadLegacyLayout(CCrate* crate, const Record& record);
    void EndLoading();

    CDriveContainer* m_drive;
    CCrateManager* m_crates;
    CWideString m_folder;
    int m_driveId;
    bool m_loadFailed = false;  // in the load step under way
};
