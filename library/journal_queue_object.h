#pragma once
// CJournalQueueObject: one record waiting in a library file's queue to be appended by its drive's
// thread. The song database file queues track records (a song's full record or its removal) and
// watched-folder records; the crate and history files queue kinds of their own.
// Thread: made on any thread, handed to the journal's queue under its lock, written and deleted by
// the drive's thread.

#include "foundation/wide_string.h"
#include "metadata/song_info.h"

class CJournalQueueObject {
public:
    enum Kind { kTrack = 0, kDirectory = 1, kColumn = 2, kUnbuilt = 5 };

    CJournalQueueObject() = default;
    virtual ~CJournalQueueObject() = default;
    CJournalQueueObject(const CJournalQueueObject&) = delete;
    CJournalQueueObject& operator=(const CJournalQueueObject&) = delete;

    int GetKind() const { return m_kind; }

protected:
    // kUnbuilt until the derived constructor has finished and set its own kind.
    int m_kind = kUnbuilt;
};

// A song's full record ("otrk", full) or its removal ("ortk"). Holds one reference on the song.
class CJournalQueueObject_Track : public CJournalQueueObject {
public:
    CJournalQueueObject_Track(CSongInfo* song, bool full) : m_song(song), m_full(full)
    {
        if (m_song)
            m_song->AddRef();
        m_kind = kTrack;
    }
    ~CJournalQueueObject_Track() override
    {
        if (m_song)
            m_song->Release();
    }
    CSongInfo* GetSong() const { return m_song; }
    bool IsFull() const { return m_full; }

private:
    CSongInfo* m_song;
    bool m_full;
};

// A watched folder ("odir", add) or its removal ("ordr"): the folder's full path and the crate its
// songs go into.
class CJournalQueueObject_Directory : public CJournalQueueObject {
public:
    CJournalQueueObject_Directory(const CWideString& path, const CWideString& crateName, bool add)
        : m_path(path), m_crateName(crateName), m_add(add)
    {
        m_kind = kDirectory;
    }
    const CWideString& GetPath() const { return m_path; }
    const CWideString& GetCrateName() const { return m_crateName; }
    bool IsAdd() const { return m_add; }

private:
    CWideString m_path;
    CWideString m_crateName;
    bool m_add;
};
