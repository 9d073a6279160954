#pragma once
// CGUILibraryArtDisplay: the album-art area of the library panel. It shows the picture of the panel's
// selected song through the album-art manager (library/album_art_manager.h): a song change waits a hold
// time (500 ms) so a fast-moving selection decodes nothing, then the manager draws the cached picture or
// queues the song; kAlbumArtReady for the shown song marks the area dirty so the panel draws it again.
// A song without usable art shows the placeholder record and "No Album Art". Picture files dropped on
// the area are handed on as kArtDrop.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"

#include <cstdint>

class CSongInfo;

class CGUILibraryArtDisplay : public CGUIElement, public CMessageReceiver {
public:
    static constexpr uint32_t kHoldTime = 500;

    CGUILibraryArtDisplay();
    ~CGUILibraryArtDisplay() override;

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // Shows `song` (a reference is held while shown); its picture is asked for once the hold time
    // has passed since `now`.
    void SetSong(CSongInfo* song, uint32_t now);
    CSongInfo* GetSong() const { return m_song; }
    // Called periodically: true (and the area dirty) when the hold time ran out since the last song
    // change, so the picture is asked for now.
    bool Tick(uint32_t now);
    // True while a song change waits for its hold time.
    bool IsHolding() const { return m_holding; }
    // The shown song waits for its picture: asks the manager again (its waiting requests were dropped).
    void RequestAgain();

    enum class Shown { kEmpty, kHolding, kPicture, kPending, kNoArt };
    // What the last Draw showed.
    Shown GetShown() const { return m_shown; }

private:
    CSongInfo* m_song = nullptr;
    uint32_t m_changeTime = 0;
    bool m_holding = false;
    Shown m_shown = Shown::kEmpty;
};
