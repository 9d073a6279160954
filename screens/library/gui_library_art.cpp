/*
 * Paints the album-art square and decides when a song's picture may be asked for. SetSong records
 * the song and starts the hold, Tick (fed from the same clock) ends it, and the next Draw then
 * goes to the art manager. Draw keeps the manager's answer in m_shown, which RequestAgain reads to
 * tell whether a request is still outstanding. A finished picture comes back as a message that
 * sets the dirty flag, so the route from song to screen always ends in Draw.
 */
#include "screens/library/gui_library_art.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/gui_dragon_drop.h"
#include "library/album_art_manager.h"
#include "metadata/song_info.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>

CGUILibraryArtDisplay::CGUILibraryArtDisplay() { RegisterForAppMessage(kAlbumArtReady, this); }

CGUILibraryArtDisplay::~CGUILibraryArtDisplay()
{
    UnregisterFromAppMessage(kAlbumArtReady, this);
    if (m_song)
        m_song->Release();
}

void CGUILibraryArtDisplay::SetSong(CSongInfo* song, uint32_t now)
{
    // Setting the same song again must not restart the hold, or an owner that keeps passing an
    // unchanged song would never get a picture.
    if (song == m_song)
        return;
    if (song)
        song->AddRef();
    if (m_song)
        m_song->Release();
    m_song = song;
    m_changeTime = now;
    m_holding = song != nullptr;
    SetDirty(true);
}

bool CGUILibraryArtDisplay::Tick(uint32_t now)
{
    // With a change at 1000 ms, a tick at 1499 returns false and one at 1500 ends the hold. It
    // reports true once per change, since m_holding is false from then on.
    if (!m_holding || MillisecondsBetween(m_changeTime, now) < kHoldTime)
        return false;
    m_holding = false;
    SetDirty(true);
    return true;
}

void CGUILibraryArtDisplay::RequestAgain()
{
    // Asks again only when the last Draw came back pending; after a picture, a missing one or a
    // hold there is no request to renew.
    if (m_song && !m_holding && m_shown == Shown::kPending && gAlbumArtManager)
        gAlbumArtManager->Prefetch(m_song);
}

void CGUILibraryArtDisplay::Draw()
{
    FillRectWithColour(m_bounds, 0x000000);
    const CBigRect inner(m_bounds.left + 1, m_bounds.top + 1, m_bounds.right - 1, m_bounds.bottom - 1);
    if (!m_song) {
        m_shown = Shown::kEmpty;
    } else if (m_holding) {
        m_shown = Shown::kHolding;
    } else {
        const CAlbumArtManager::DrawResult result =
            gAlbumArtManager ? gAlbumArtManager->DrawArt(m_song, inner) : CAlbumArtManager::DrawResult::kNoArt;
        if (result == CAlbumArtManager::DrawResult::kDrawn) {
            m_shown = Shown::kPicture;
        } else if (result == CAlbumArtManager::DrawResult::kPending) {
            m_shown = Shown::kPending;
        } else {
            m_shown = Shown::kNoArt;
            const int text = 16;
            CAlbumArtManager::DrawPlaceholder(CBigRect(inner.left, inner.top, inner.right, inner.bottom - text));
            FillRectWithColour(CBigRect(inner.left, inner.bottom - text, inner.right, inner.bottom), 0x1C1C1C);
            const char16_t* label = u"No Album Art";
            const int w = LibraryTextWidth(label, 10);
            // Centres the label: 100 pixels of width and a 60 pixel text give an offset of 20. A
            // 120 pixel text would give -10, which max turns into 0 so that it starts at the edge.
            const int left = inner.left + std::max(0, (inner.Width() - w) / 2);
            SetTextStyle(10);
            DrawLibraryText(CBigRect(left, inner.bottom - text, inner.right, inner.bottom), label, 0xCCCCCC);
        }
    }
    FrameLibraryRect(CBigRect(m_bounds.left, m_bounds.top, m_bounds.right - 1, m_bounds.bottom - 1),
                     LibraryColour(u"kRGBInfoDisplayBorder"));
    SetDirty(false);
}

bool CGUILibraryArtDisplay::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    if (drag && drag->GetKind() == CGUIDragonDrop::kFiles)
        for (DragonDropFile* file : drag->GetFiles())
            if (file && file->kind == DragonDropFile::kImage)
                SendAppMessage(kArtDrop, MessageValue(&file->path), this);
    SetDirty(true);
    return true;
}

bool CGUILibraryArtDisplay::Receive(int message, intptr_t value, void*)
{
    if (message != kAlbumArtReady || !m_song || !MessageCarries(value, m_song))
        return false;
    SetDirty(true);
    return false;  // every list showing the song redraws too
}
