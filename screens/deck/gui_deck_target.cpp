#include "screens/deck/gui_deck_target.h"

#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "gui/color_manager.h"
#include "gui/gui_dragon_drop.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"

bool LoadDropOnDeck(int deck, CGUIDragonDrop* drag)
{
    if (!drag || !gDeckManager || deck < 0)
        return false;
    if (drag->GetKind() == CGUIDragonDrop::kTracks) {
        CSongInfo* own = gDeckManager->GetSongInfo(deck);
        for (CSongInfo* song : drag->GetSongs())
            if (song && song != own)
                return gDeckManager->LoadSongToDeck(deck, song, nullptr, false, drag->GetSourceDecoder(), false);
        return false;
    }
    if (drag->GetKind() == CGUIDragonDrop::kCrates) {
        // The first crate's track table becomes the list the deck takes its songs from; the song on
        // the deck stays.
        if (drag->GetCount() == 0)
            return false;
        CDeckSourceList* list = GetDeckHooks().GetContainerTrackTable(reinterpret_cast<intptr_t>(drag->GetItemAt(0)));
        if (!list)
            return false;
        gDeckManager->SetDeckLibraryContainer(deck, list);
        return true;
    }
    if (drag->GetKind() == CGUIDragonDrop::kFiles && gDatabaseManager) {
        for (DragonDropFile* file : drag->GetFiles()) {
            if (!file || file->kind != DragonDropFile::kAudioFile)
                continue;
            CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(file->path.GetString(), false, false);
            if (!song)
                continue;
            song->SetInLibrary(true);
            return gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false);
        }
    }
    return false;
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
    if (drag && drag->GetKind() != 4)
        return this;
    return CGUIHorizontalFlowContainer::DropTargetAt(drag, point);
}

bool CGUIDeckTarget::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    LoadDropOnDeck(GetDeckIndex(), drag);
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
    if (m_highlight && m_blinkEnabled && now - m_lastBlink >= 501) {
        m_lastBlink = now;
        m_blinkPhase = !m_blinkPhase;
        SetBorder(m_blinkPhase ? kHighlightDim : kHighlight, 4);
        if (m_blinkCounter > 0)
            --m_blinkCounter;
        SetDirty(true);
    }
}
