#pragma once
// What the song data layer asks of the layers above it: the tag-writing queue the application runs,
// the library's drives and database records, the library's text measure and natural text order, and
// the status-bar text that shows which file the queue writes. (Where a song is in use is the song
// layer's own registry, songs_in_use.h.) The application installs one CMetadataHooks implementation at
// start-up, beside the other layers' hooks; each answer looks its object up at each call, so a part
// that is not there (yet) gets its "not there" answer. Until the hooks are installed: no queue, no
// drive, no record, widths of 0, texts in code-unit order (without sort keys), no text shown, cue points kept in their order.
// Thread: installed on the main thread before the queue's worker starts; asked on any thread, so an
// implementation locks what it reads and posts what it shows.

#include <string>

class CSongInfo;

class CMetadataHooks {
public:
    virtual ~CMetadataHooks() = default;
    // Shows "Writing Tags: <path>" on the status bar.
    virtual void ShowTagWriteStatus(const char16_t* /*text*/) = 0;

    // True while the tag-writing queue exists (a song changed with "persist" reads its file first).
    virtual bool HasTagWriteQueue() = 0;
    // Queues a tag write of `kind` (SongTagWriteKind) for `song`; nothing without a queue.
    virtual void QueueTagWrite(CSongInfo* song, int kind) = 0;
    // The library's short id of the drive whose root holds `path` (0 = none).
    virtual int GetDriveIdForPath(const char16_t* path) = 0;
    // A new copy (delete[]) of the root path of drive `driveId`, or null.
    virtual char16_t* CopyDriveRoot(int driveId) = 0;
    // Rewrites the song's record in its drive's database when the library holds the song.
    virtual void UpdateSongRecord(CSongInfo* song) = 0;
    // The width of `text` in the library's text style.
    virtual int MeasureText(const char16_t* text) = 0;
    // The natural text order of text fields (digit runs by value; null after any text): < 0, 0, > 0.
    virtual int CompareNatural(const char16_t* a, const char16_t* b) = 0;
    // A key of `text` in that order, so that a sort of many texts compares keys instead: its bytes,
    // compared one by one as unsigned (a key that ends first as if it went on in zero bytes), order
    // texts as CompareNatural does, equal exactly for texts it finds equal. Returns: false (no key)
    // for a text that only CompareNatural orders.
    virtual bool NaturalSortKey(const char16_t* text, std::string* key) = 0;
    // True while the application exists and its option to sort cue points by time is on.
    virtual bool SortsCuesByTime() = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetMetadataHooks(CMetadataHooks* hooks);
CMetadataHooks& GetMetadataHooks();
