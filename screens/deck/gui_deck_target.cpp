/*
 * Translates between GUI drags and decks in both directions. DeckDropItemOf turns a drop into a
 * plain item that the deck component loads, while DragDeckSongOut wraps a deck's song in a drag
 * object and runs it. The target claims most drags before its children see them, draws those
 * children itself and blinks its border while highlighted.
 */
#include "screens/deck/gui_deck_target.h"

#include "deck/deck_hooks.h"
#include "foundation/clock.h"
#include "gui/color_manager.h"
#include "gui/gui_dragon_drop.h"
#include "metadata/song_info.h"

#include <cstdlib>

CDeckDropItem DeckDropItemOf(CGUIDragonDrop* drag)
{
    CDeckDropItem item;
    if (!drag)
        return item;
    item.kind = drag->GetKind();
    switch (item.kind) {
    case CGUIDragonDrop::kTracks: {
        // Tracks dragged from a track list keep it as the list the deck's next-track steps walk.
        auto* list = dynamic_cast<CDeckSourceList*>(drag->GetSource());
        for (void* entry : drag->GetItems()) {
            // The void pointer goes back to CGUIDragItem first and only then down to
            // CGUIDragTrack, because a direct cast from void* would skip any base offset
            // adjustment.
            auto* track = static_cast<CGUIDragTrack*>(static_cast<CGUIDragItem*>(entry));
            item.tracks.push_back({track->song, nullptr, list, track->source});
        }
        break;
    }
    case CGUIDragonDrop::kFiles:
        for (DragonDropFile* file : drag->GetFiles())
            if (file)
                item.files.push_back({file->kind, file->path.GetString()});
        break;
    case CGUIDragonDrop::kCrates:
        for (void* crate : drag->GetItems())
            item.crates.push_back(reinterpret_cast<intptr_t>(crate));
        // The entry is carried on as a number and is not dereferenced here.
        break;
    default:
        break;
    }
    return item;
}

bool DragDeckSongOut(CGUIElement* source, CSongInfo* song, CTurntableDecoder* deck, const GUIPoint& press,
                     const GUIPoint& at)
{
    // The pointer may shake a little during a click; the same distance starts a drag from the lists.
    constexpr int kDragStartDistance = 8;
    // Both axes must stay within 8 pixels to count as a click: a move of (8, 8) starts nothing,
    // (9, 0) starts the drag.
    if (!source || !song ||
        (std::abs(at.h - press.h) <= kDragStartDistance && std::abs(at.v - press.v) <= kDragStartDistance))
        return false;
    // The extra references keep the song and the drag object alive until StartDrag returns, even
    // if the drop makes a deck let go of the song.
    song->AddRef();
    auto* drag = new CGUIDragonDrop(source);
    drag->AddRef();
    drag->SetKind(CGUIDragonDrop::kTracks);
    drag->AddSong(song, deck);
    drag->SetDragWidth(source->GetBounds().Width());
    // Left edge minus pointer: a source at 100 grabbed at 130 gives -30, so the offset leads back
    // from the pointer to the source's edge.
    drag->SetDragOffset(source->GetBounds().left - at.h, 0);
    const bool ran = drag->StartDrag();
    drag->Release();
    song->Release();
    return ran;
}

CGUIDeckTarget::CGUIDeckTarget() { SetBackground(CColorManager::GetColor(0), false); }

CGUIDeckTarget::CGUIDeckTarget(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIDeckTarget()
{
    SetAttributes(count, names, values);
}

void CGUIDeckTarget::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUIHorizontalFlowContainer::SetAttributes(count, names, values);
}

CGUIElement* CGUIDeckTarget::DropTargetAt(CGUIDragonDrop* drag, const GUIPoint* point)
{
    // A drag of another kind than 4 ends here, so a child under the pointer does not get it; kind
    // 4 and a null drag go through the container's own search.
    if (drag && drag->GetKind() != 4)
        return this;
    return CGUIHorizontalFlowContainer::DropTargetAt(drag, point);
}

bool CGUIDeckTarget::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    const CDeckDropItem item = DeckDropItemOf(drag);
    // The item lives on the stack, so this pointer is valid only during the call.
    LoadDroppedItem(&item);
    return true;
}

void CGUIDeckTarget::Draw()
{
    CGUIHorizontalFlowContainer::Draw();
    for (CGUIElement* child : GetChildren())
        if (child && child->IsVisible() && child->IsAttached()) {
            child->Draw();
            child->SetDirty(false);
        }
    SetDirty(false);
}

void CGUIDeckTarget::SetHighlight(bool on)
{
    m_highlight = on;
    SetBorder(on ? kHighlight : CColorManager::GetColor(0), 4);
    SetDirty(true);
}

void CGUIDeckTarget::Update()
{
    CGUIHorizontalFlowContainer::Update();
    const uint32_t now = GetMilliseconds();
    // The phase flips at most once per 501 ms, so bright and dim together last at least 1002 ms.
    if (m_highlight && m_blinkEnabled && MillisecondsBetween(m_lastBlink, now) >= 501) {
        m_lastBlink = now;
        m_blinkPhase = !m_blinkPhase;
        SetBorder(m_blinkPhase ? kHighlightDim : kHighlight, 4);
        if (m_blinkCounter > 0)
            --m_blinkCounter;
        SetDirty(true);
    }
}
