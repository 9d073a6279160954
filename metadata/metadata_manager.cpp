/*
 * Answers application messages that read, write, delete or move a song's sidecar files, and works
 * out where those files lie. A path is built from the song's drive root, the Metadata folder in
 * that drive's library, the song's location below the root and its file name. Receive picks the
 * operation, the path functions supply the place, and CMetadataHandler does the file content.
 * Operations that create a file prepare the folders first. A separate probe at the end reports on
 * the movie library.
 */
#include "metadata/metadata_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "metadata/metadata_handler.h"
#include "metadata/song_info.h"
#include "platform/movie_library.h"

#include <string>

namespace {

// The constructor and the destructor both walk this list, so registration stays balanced. A new
// message needs an entry here and a case in Receive.
constexpr int kMessages[] = {
    kWriteXMLMetadata,        kWriteXMLOverview,      kReadXMLMetadata,       kReadXMLMetadataPicturePath,
    kReadXMLOverview,         kReadXMLMetadataAtPath, kReadXMLOverviewAtPath, kDeleteXMLMetadataAtPath,
    kDeleteXMLOverviewAtPath, kMoveXMLMetadata,       kMoveXMLOverview};

// Counts UTF-16 units, not UTF-8 bytes; an empty path fails as well.
bool FitsPath(const CWideString& path) { return path.GetLength() > 0 && path.GetLength() <= kMaxSidecarPathUnits; }

// A failed conversion gives an empty string, so the callers' c_str() is never null.
std::string ToUTF8(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

// The song's drive root, or false without a drive.
bool DriveRootOf(CSongInfo* song, CWideString* root)
{
    const char16_t* driveRoot = song ? song->GetDriveRoot() : nullptr;
    if (!driveRoot || !driveRoot[0])
        return false;
    *root = driveRoot;
    return true;
}

// Appends the suffix to the whole file name: "Song.mp3" with ".xml" gives "Song.mp3.xml". The
// length is checked again because the name makes the folder path longer. On failure *path may
// already have been changed, so callers must go by the result.
bool SidecarPath(CSongInfo* song, const char16_t* suffix, CWideString* path)
{
    CWideString folder;
    const char16_t* name = song ? song->GetFileName() : nullptr;
    if (!name || !name[0] || !GetSidecarFolder(song, &folder))
        return false;
    *path = folder + u"/" + name + suffix;
    return FitsPath(*path);
}

}  // namespace

// ---- Sidecar places

bool GetMetadataFolder(const char16_t* driveRoot, CWideString* path)
{
    // Does not create the Metadata folder, so a true result gives its place without saying that it
    // exists; EnsureMetadataFolder is the variant that makes it.
    if (!driveRoot || !driveRoot[0])
        return false;
    CWideString library = GetDriveDatabaseFolder(driveRoot, false, nullptr);
    if (library.GetLength() == 0)
        return false;
    *path = library + u"/Metadata";
    return FitsPath(*path);
}

bool EnsureMetadataFolder(const char16_t* driveRoot, CWideString* path)
{
    if (!driveRoot || !driveRoot[0])
        return false;
    CWideString library = GetDriveDatabaseFolder(driveRoot, true, nullptr);
    if (library.GetLength() == 0)
        return false;
    CWideString folder = library + u"/Metadata";
    if (!FitsPath(folder))
        return false;
    if (!FolderExists(folder.GetString()))
        MakeFolder(folder.GetString());
    // Existence decides, not MakeFolder's result, so a folder that someone else created in the
    // meantime still counts as success.
    if (!FolderExists(folder.GetString()))
        return false;
    *path = folder;
    return true;
}

// Makes the drive's Metadata folder if needed, even when the caller only wants to read, but not
// the folders below it. Only a successful call sets *path.
bool GetSidecarFolder(CSongInfo* song, CWideString* path)
{
    CWideString root, metadata;
    if (!DriveRootOf(song, &root) || !EnsureMetadataFolder(root.GetString(), &metadata))
        return false;
    CWideString folder = metadata;
    const char16_t* location = song->GetLocation();
    const int rootLength = root.GetLength(), locationLength = WStrLen(location);
    // The root is cut off by length alone, so the location must begin with it. With root
    // "/Volumes/USB/" (13 units) and location "/Volumes/USB/Music", the rest is "Music". A
    // location no longer than the root uses the Metadata folder itself.
    if (locationLength > rootLength) {
        CWideString rest(location + rootLength, locationLength - rootLength);
        // Never climb out of the Metadata folder.
        if (rest.Find(u"/../") >= 0 || rest.Find(u"../") == 0 || (rest.GetLength() >= 3 && rest.Right(3) == u"/.."))
            return false;
        folder += u"/";
        folder += rest;
    }
    if (!FitsPath(folder))
        return false;
    *path = folder;
    return true;
}

bool GetSidecarXMLPath(CSongInfo* song, CWideString* path) { return SidecarPath(song, u".xml", path); }

bool GetSidecarOverviewPath(CSongInfo* song, CWideString* path) { return SidecarPath(song, u".ovb", path); }

bool PrepareSidecarXMLPath(CSongInfo* song, CWideString* path)
{
    CWideString xml, folder;
    if (!GetSidecarXMLPath(song, &xml))
        return false;
    // An XML file that exists proves that its folder exists, so the folder walk is needed only
    // before the first write.
    if (!FileExists(xml.GetString())) {
        if (!GetSidecarFolder(song, &folder) || !MakeFolderPath(folder.GetString()))
            return false;
    }
    *path = xml;
    return true;
}

bool MakeFolderPath(const char16_t* path)
{
    int length = WStrLen(path);
    if (length == 0 || length > kMaxSidecarPathUnits)
        return false;
    // Creates parents before children: for "/Users/me/x" the slashes at 6 and 9 give "/Users" and
    // "/Users/me". The first level that cannot be made ends the walk.
    for (int i = 3; i < length; ++i) {
        if (path[i] != u'/')
            continue;
        CWideString part(path, i);
        if (!FolderExists(part.GetString()) && !MakeFolder(part.GetString()))
            return false;
    }
    // The last folder has no slash after it, so the loop does not reach it and it is made here.
    if (!FolderExists(path))
        MakeFolder(path);
    return FolderExists(path);
}

// ---- The service

CMetadataManager::CMetadataManager()
{
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
}

CMetadataManager::~CMetadataManager()
{
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
}

bool CMetadataManager::Receive(int message, intptr_t value, void* sender)
{
    // The same value is viewed as a song, a path or a pair of songs; each case may use only the
    // view that fits its message. For the read-at-path messages, the song arrives as the sender.
    auto* song = MessageObject<CSongInfo>(value);
    auto* path = MessageObject<const char16_t>(value);
    auto* move = MessageObject<const CSidecarMove>(value);
    switch (message) {
    case kWriteXMLMetadata:
        if (!song)
            return false;
        // The write messages answer true once there is a song, even if the file could not be
        // written; the read, delete and move messages answer with the actual result.
        WriteSidecarMetadata(song);
        return true;
    case kWriteXMLOverview:
        if (!song)
            return false;
        WriteSidecarOverview(song);
        return true;
    case kReadXMLMetadata:
        return song && ReadSidecarMetadata(song);
    case kReadXMLOverview:
        return song && ReadSidecarOverview(song);
    case kReadXMLMetadataAtPath:
        return path && sender && ReadMetadataAtPath(path, static_cast<CSongInfo*>(sender));
    case kReadXMLOverviewAtPath:
        // Passes true for create, so a song without an overview gets one; ReadSidecarOverview
        // passes false and fills only an existing one.
        return path && sender && ReadOverviewAtPath(path, static_cast<CSongInfo*>(sender), true);
    case kDeleteXMLMetadataAtPath:
        return path && DeleteMetadataAtPath(path);
    case kDeleteXMLOverviewAtPath:
        return path && DeleteOverviewAtPath(path);
    case kMoveXMLMetadata:
        return move && move->source && move->target && MoveSidecarMetadata(move->source, move->target);
    case kMoveXMLOverview:
        return move && move->source && move->target && MoveSidecarOverview(move->source, move->target);
    default:
        // kReadXMLMetadataPicturePath included.
        return false;
    }
}

bool CMetadataManager::WriteSidecarMetadata(CSongInfo* song)
{
    CWideString path;
    return PrepareSidecarXMLPath(song, &path) &&
           CMetadataHandler::WriteMetadata(ToUTF8(path.GetString()).c_str(), song);
}

// The XML path is prepared just for its folder, which the overview shares; no XML file has to
// exist.
bool CMetadataManager::WriteSidecarOverview(CSongInfo* song)
{
    CWideString xml, path;
    return PrepareSidecarXMLPath(song, &xml) && GetSidecarOverviewPath(song, &path) &&
           CMetadataHandler::WriteOverview(ToUTF8(path.GetString()).c_str(), song);
}

bool CMetadataManager::ReadSidecarMetadata(CSongInfo* song)
{
    CWideString path;
    return GetSidecarXMLPath(song, &path) && ReadMetadataAtPath(path.GetString(), song);
}

bool CMetadataManager::ReadSidecarOverview(CSongInfo* song)
{
    CWideString xml, path;
    return GetSidecarXMLPath(song, &xml) && GetSidecarOverviewPath(song, &path) &&
           ReadOverviewAtPath(path.GetString(), song, false);
}

bool CMetadataManager::ReadMetadataAtPath(const char16_t* path, CSongInfo* song)
{
    if (!path || !song || !FileExists(path))
        return false;
    return CMetadataHandler::ReadMetadata(ToUTF8(path).c_str(), song);
}

bool CMetadataManager::ReadOverviewAtPath(const char16_t* path, CSongInfo* song, bool create)
{
    // When the file is missing, ReadOverview does not run, so the song's overview flag keeps its
    // earlier value.
    if (!path || !song || !FileExists(path))
        return false;
    return CMetadataHandler::ReadOverview(ToUTF8(path).c_str(), song, create);
}

// The file goes to the trash and is not erased outright; a file that is not there gives false.
bool CMetadataManager::DeleteMetadataAtPath(const char16_t* path)
{
    return path && FileExists(path) && MoveToTrash(path);
}

bool CMetadataManager::MoveSidecarMetadata(CSongInfo* source, CSongInfo* target)
{
    CWideString to, from;
    // The target's folders must exist before MoveFile runs, so its path is prepared first. The
    // source path is only worked out.
    return PrepareSidecarXMLPath(target, &to) && GetSidecarXMLPath(source, &from) &&
           MoveFile(from.GetString(), to.GetString());
}

bool CMetadataManager::MoveSidecarOverview(CSongInfo* source, CSongInfo* target)
{
    CWideString xml, to, from;
    // Here too the target's XML path serves only to get the shared folder made before the overview
    // moves into it.
    return PrepareSidecarXMLPath(target, &xml) && GetSidecarOverviewPath(target, &to) &&
           GetSidecarOverviewPath(source, &from) && MoveFile(from.GetString(), to.GetString());
}

// ---- Movie library probe

namespace {

// libavformat 58 came with FFmpeg 4.0.
constexpr unsigned kOldestSupportedVersion = 58u << 16;

}  // namespace

bool CMovieToolboxProbe::IsPresent() { return platform::ProbeMovieLibrary().loaded; }

bool CMovieToolboxProbe::IsVersionSupported()
{
    platform::MovieLibraryInfo info = platform::ProbeMovieLibrary();
    return info.loaded && info.version >= kOldestSupportedVersion;
}

// Stricter than IsPresent: it reports the probe's entry points, not merely that the library was
// loaded.
bool CMovieToolboxProbe::IsInitialised() { return platform::ProbeMovieLibrary().entryPoints; }
