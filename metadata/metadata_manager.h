#pragma once
// CMetadataManager: the application-bus service through which other parts read, write, delete and
// move a song's sidecar files (CMetadataHandler): the movie-file classes that keep their data in
// sidecars, and the library when files move. Beside it: the functions that place the sidecars in
// the "Metadata" folder of the song's drive library folder, and the process-wide probe of the movie
// library (FFmpeg's libavformat) that tells the movie-file support whether it can run.
//
// Sidecar places: the Metadata folder is the drive's library folder + "/Metadata"; a song's sidecar
// folder is the Metadata folder + the part of the song's location after the drive root (which keeps
// its leading "/"); its sidecars are that folder + "/" + the file name + ".xml" or ".ovb". A path
// longer than 2047 UTF-16 units is refused.
// Thread: the messages are handled on the sender's thread; the manager has no state of its own.

#include "bus/message_dispatcher.h"
#include "foundation/wide_string.h"

class CSongInfo;

constexpr int kMaxSidecarPathUnits = 2047;

// Returns: false when the drive has no library folder (or the path is too long).
bool GetMetadataFolder(const char16_t* driveRoot, CWideString* path);
// As GetMetadataFolder, creating the folder when missing. Returns: false when it still does not exist.
bool EnsureMetadataFolder(const char16_t* driveRoot, CWideString* path);
// The song's sidecar folder (the Metadata folder is created on the way). Returns: false for a song
// without a drive.
bool GetSidecarFolder(CSongInfo* song, CWideString* path);
bool GetSidecarXMLPath(CSongInfo* song, CWideString* path);
bool GetSidecarOverviewPath(CSongInfo* song, CWideString* path);
// The XML path; when that file does not exist yet its folder is made (MakeFolderPath). Returns: false
// when the folder cannot be had.
bool PrepareSidecarXMLPath(CSongInfo* song, CWideString* path);
// Creates every missing folder of the absolute `path`, then the path itself. Returns: false at the
// first folder that cannot be created; otherwise whether the whole path is a folder at the end.
bool MakeFolderPath(const char16_t* path);

// The value of kMoveXMLMetadata and kMoveXMLOverview.
struct CSidecarMove {
    CSongInfo* source;
    CSongInfo* target;
};

class CMetadataManager : public CMessageReceiver {
public:
    CMetadataManager();
    ~CMetadataManager() override;
    CMetadataManager(const CMetadataManager&) = delete;
    CMetadataManager& operator=(const CMetadataManager&) = delete;

    // Messages 1223 to 1233 except 1226; `value` is the song, the UTF-16 path (the song then comes
    // as the sender) or a CSidecarMove. Returns: false for a missing value or song, with no effect.
    bool Receive(int message, intptr_t value, void* sender) override;

    static bool WriteSidecarMetadata(CSongInfo* song);
    static bool WriteSidecarOverview(CSongInfo* song);
    static bool ReadSidecarMetadata(CSongInfo* song);
    static bool ReadSidecarOverview(CSongInfo* song);
    static bool ReadMetadataAtPath(const char16_t* path, CSongInfo* song);
    static bool ReadOverviewAtPath(const char16_t* path, CSongInfo* song, bool create);
    // Move the sidecar (XML or overview) at `path` to the trash (under a unique name there).
    // Returns: false when it does not exist.
    static bool DeleteMetadataAtPath(const char16_t* path);
    static bool DeleteOverviewAtPath(const char16_t* path) { return DeleteMetadataAtPath(path); }
    static bool MoveSidecarMetadata(CSongInfo* source, CSongInfo* target);
    static bool MoveSidecarOverview(CSongInfo* source, CSongInfo* target);
};

// Whether the movie-file support can run: the movie library loads and is recent enough (libavformat
// 58, FFmpeg 4.0, or later) and its demuxing entry points are there. Probed once, before first use.
class CMovieToolboxProbe {
public:
    static bool IsPresent();
    static bool IsVersionSupported();
    static bool IsInitialised();
    // Present and version supported.
    static bool IsUsable() { return IsPresent() && IsVersionSupported(); }
};
