#pragma once
// CGUIDragonDrop: what travels with every drag and drop of the interface: the dragged items, their
// kind, the widget the drag started from, and the size and offset of the drag image. It is reference
// counted (the drag keeps it alive beyond the call that started it) and, while it exists, it is the
// modal element, so that the drag's mouse events reach no other widget. Items of kinds 0 (tracks) and
// 2 (files dragged in from outside) are CGUIDragItem records the drag item discards; kind 1 items are
// malloc'ed blocks it frees; the other kinds are only listed.
// Thread: main thread only (the reference count itself is safe on any thread).

#include "foundation/lock.h"
#include "foundation/wide_string.h"
#include "gui/gui_element.h"

#include <vector>

class CSongInfo;
class CTurntableDecoder;

// A record a drag of kind 0 or 2 carries and discards when the drag item goes.
class CGUIDragItem {
public:
    virtual ~CGUIDragItem() = default;
    // Deletes the record (a track record deletes its sibling chain with it).
    virtual void Discard() { delete this; }
    // The file the record stands for, offered to other programs when the drag leaves the window;
    // null for records that are no file (folders, rows).
    virtual const char16_t* GetFilePath() { return nullptr; }
};

// A file dragged in from outside the program (the items of a kind 2 drag).
class DragonDropFile : public CGUIDragItem {
public:
    enum Kind { kAudioFile = 0, kFolder = 1, kPlaylist = 2, kImage = 3 };
    DragonDropFile(int k, const CWideString& p) : kind(k), path(p) {}
    const char16_t* GetFilePath() override { return kind == kFolder ? nullptr : path.GetString(); }

    int kind;
    CWideString path;
};

// A track of a kind 0 drag: the song (a reference is held while the drag lives) and the deck decoder
// it was dragged from, if any.
class CGUIDragTrack : public CGUIDragItem {
public:
    CGUIDragTrack(CSongInfo* song, CTurntableDecoder* source);
    ~CGUIDragTrack() override;
    // The song's file.
    const char16_t* GetFilePath() override;
    CGUIDragTrack(const CGUIDragTrack&) = delete;
    CGUIDragTrack& operator=(const CGUIDragTrack&) = delete;

    CSongInfo* song;
    CTurntableDecoder* source;
};

class CGUIDragonDrop : public CGUIElement, public CReferenceCounter {
public:
    enum Kind { kTracks = 0, kMemoryBlocks = 1, kFiles = 2, kCrates = 3, kOneRow = 4, kHistoryEntries = 5, kNone = 6 };

    // Becomes the modal element at once.
    explicit CGUIDragonDrop(CGUIElement* source);
    ~CGUIDragonDrop() override;

    void MakeModal();
    void ReleaseModal();
    bool IsModal() const { return m_modal; }
    CGUIElement* GetSource() const { return m_source; }
    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }
    // Appends an item; one already listed (or null) is refused.
    bool AddItem(void* item);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    void* GetItemAt(int index) const;
    const std::vector<void*>& GetItems() const { return m_items; }
    // The files of a kind 2 drag (none for other kinds).
    std::vector<DragonDropFile*> GetFiles() const;
    // Adds a track (a kind 0 drag); null songs are refused.
    void AddSong(CSongInfo* song, CTurntableDecoder* source);
    // The songs of a kind 0 drag, and the decoder the first was dragged from (null when none).
    std::vector<CSongInfo*> GetSongs() const;
    CTurntableDecoder* GetSourceDecoder() const;
    void SetDragWidth(int width) { m_dragWidth = width < 0 ? 0 : width; }
    int GetDragWidth() const { return m_dragWidth; }
    void SetDragOffset(int x, int y)
    {
        m_offsetX = x;
        m_offsetY = y;
    }
    bool IsImageSizeSet() const { return m_imageSizeSet; }
    // Computes the image size (the first time), tells the application the drag is over the pointer and
    // runs the drag until it ends (CDropSource: inside the window and out to other programs), holding
    // a reference meanwhile. Returns: false when the pointer could not be read or no drag could be
    // tracked.
    bool StartDrag();
    // The drag image size alone (StartDrag's first step).
    void ComputeImageSize();

    void Draw() override { SetDirty(false); }
    bool MouseDrag(const GUIPoint*) override { return false; }
    bool MouseUp(const GUIPoint*, uint32_t) override { return false; }

private:
    CGUIElement* m_source;
    int m_kind = kNone;
    CGUIElement* m_previousModal = nullptr;
    bool m_modal = false;
    bool m_imageSizeSet = false;
    int m_dragWidth = 0;
    int m_offsetX = 0, m_offsetY = 0;
    std::vector<void*> m_items;
};
