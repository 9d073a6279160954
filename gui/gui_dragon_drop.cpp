/*
 * Collects the items of a drag, runs it and disposes of them at the end. Construction takes the
 * modal slot and remembers its former holder; StartDrag then fixes the image size, reads the
 * pointer and hands over to CDropSource, and destruction gives the slot back. Items are stored as
 * void pointers, so m_kind is what tells the casts and the destructor their type: it must match
 * the items added.
 */
#include "gui/gui_dragon_drop.h"

#include "gui/drop_source.h"
#include "gui/gui_hooks.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr int kMaximumImageHeight = 500;
constexpr int kOneRowHeight = 16;
}  // namespace

CGUIDragonDrop::CGUIDragonDrop(CGUIElement* source) : m_source(source)
{
    m_bounds = CBigRect(0, 0, 0, 0);
    MakeModal();
}

CGUIDragonDrop::~CGUIDragonDrop()
{
    ReleaseModal();
    for (void* item : m_items) {
        // The kind held at this moment decides how the items are disposed of. The cast is valid
        // because records were stored as CGUIDragItem pointers.
        switch (m_kind) {
        case kTracks:
        case kFiles:
            static_cast<CGUIDragItem*>(item)->Discard();
            break;
        case kMemoryBlocks:
            std::free(item);
            break;
        default:
            break;
        }
    }
}

void CGUIDragonDrop::MakeModal()
{
    // A second call would otherwise record this object as its own predecessor.
    if (m_modal)
        return;
    m_previousModal = GetGUIHooks().SetModalElement(this);
    m_modal = true;
}

void CGUIDragonDrop::ReleaseModal()
{
    if (!m_modal)
        return;
    GetGUIHooks().SetModalElement(m_previousModal);
    m_modal = false;
}

// A duplicate would be disposed of twice by the destructor, so it is refused. On false the item
// was not taken over and still belongs to the caller.
bool CGUIDragonDrop::AddItem(void* item)
{
    if (!item || std::find(m_items.begin(), m_items.end(), item) != m_items.end())
        return false;
    m_items.push_back(item);
    return true;
}

void* CGUIDragonDrop::GetItemAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_items[size_t(index)] : nullptr;
}

void CGUIDragonDrop::ComputeImageSize()
{
    if (m_imageSizeSet)
        return;
    m_imageSizeSet = true;
    switch (m_kind) {
    case kOneRow:
        m_bounds = CBigRect(0, 0, m_bounds.right, kOneRowHeight);
        break;
    case kNone:
        break;
    default: {
        const int row = GetGUIHooks().GetLibraryRowHeight();
        // With rows 20 high, 3 items give 60, none gives one row, and 40 items are cut from 800 to
        // 500.
        const int height = std::clamp(row * GetCount(), row, kMaximumImageHeight);
        m_bounds = CBigRect(0, 0, m_dragWidth, height);
        break;
    }
    }
}

bool CGUIDragonDrop::StartDrag()
{
    ComputeImageSize();
    // Both stay negative if the hook writes no position, which the test below takes as failure.
    int x = -1, y = -1;
    GetGUIHooks().GetMousePosition(&x, &y);
    if (x < 0 || y < 0)
        return false;
    GetGUIHooks().UpdateDragTarget(this, x, y);
    // Window coordinates are the "global" ones here.
    const CBigRect image(m_bounds.left + x + m_offsetX, m_bounds.top + y + m_offsetY,
                         m_bounds.left + x + m_offsetX + m_bounds.Width(),
                         m_bounds.top + y + m_offsetY + m_bounds.Height());
    GUIPoint mouse;
    mouse.h = int16_t(x);
    mouse.v = int16_t(y);
    CDropSource source;
    return source.StartDrag(this, image, mouse);
}

// The song is reference counted here; the decoder is a plain pointer and gets no reference.
CGUIDragTrack::CGUIDragTrack(CSongInfo* s, CTurntableDecoder* d) : song(s), source(d)
{
    if (song)
        song->AddRef();
}

const char16_t* CGUIDragTrack::GetFilePath() { return song ? song->GetPath() : nullptr; }

CGUIDragTrack::~CGUIDragTrack()
{
    if (song)
        song->Release();
}

std::vector<DragonDropFile*> CGUIDragonDrop::GetFiles() const
{
    std::vector<DragonDropFile*> files;
    if (m_kind == kFiles)
        for (void* item : m_items)
            files.push_back(static_cast<DragonDropFile*>(static_cast<CGUIDragItem*>(item)));
    return files;
}

void CGUIDragonDrop::AddSong(CSongInfo* song, CTurntableDecoder* source)
{
    // Converted to CGUIDragItem before it becomes a void pointer, since the readers cast back to
    // exactly that type. Each call makes a new record, so the same song can be listed twice.
    if (song)
        AddItem(static_cast<CGUIDragItem*>(new CGUIDragTrack(song, source)));
}

std::vector<CSongInfo*> CGUIDragonDrop::GetSongs() const
{
    std::vector<CSongInfo*> songs;
    if (m_kind == kTracks)
        for (void* item : m_items)
            songs.push_back(static_cast<CGUIDragTrack*>(static_cast<CGUIDragItem*>(item))->song);
    return songs;
}

CTurntableDecoder* CGUIDragonDrop::GetSourceDecoder() const
{
    if (m_kind != kTracks || m_items.empty())
        return nullptr;
    return static_cast<CGUIDragTrack*>(static_cast<CGUIDragItem*>(m_items.front()))->source;
}
