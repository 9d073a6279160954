#pragma once
// CGUIImageManager: decodes the picture of one song (library/song_art.h finds it) and keeps it as a
// bitmap. CGUIDeckAlbumArtDisplay is one bound to a deck that follows the song loaded there.
// Thread: main thread, except LoadSongPicture and GetBitmap on an unattached manager (its owner's
// thread).

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"
#include "gui/offscreen_bitmap.h"

#include <memory>

class CSongInfo;

class CGUIImageManager : public CGUITaskElement, public CMessageReceiver {
public:
    CGUIImageManager();
    ~CGUIImageManager() override;

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    void Run() override;
    float GetUrgency(uint32_t now) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // Shows `song` (a reference is held while it is shown); the same song again only with `force`.
    void SetSong(CSongInfo* song, bool force);
    CSongInfo* GetSong() const { return m_song; }
    // Decodes the song's picture into the bitmap. Returns: true when a picture was decoded.
    bool LoadSongPicture(CSongInfo* song);
    // Decodes the shown song's picture again when that is pending (what Run does before drawing).
    void ReloadIfPending();
    COffscreenBitmap* GetBitmap() { return m_bitmap.get(); }
    int GetImageWidth() const { return m_imageWidth; }
    int GetImageHeight() const { return m_imageHeight; }
    void ResizeBitmap(int width, int height);
    void SetLibraryMode(bool on) { m_libraryMode = on; }
    void SetHoldTime(uint32_t ms) { m_holdTime = ms; }
    bool HasNoArt() const { return m_noArt; }
    bool IsCorrupt() const { return m_corrupt; }
    bool IsReloadPending() const { return m_reloadPending; }
    // Decodes counted since construction (tests).
    int GetDecodeCount() const { return m_decodes; }

protected:
    void HandleFileDrop(CGUIDragonDrop* drag);
    void Placeholder();

    std::unique_ptr<COffscreenBitmap> m_bitmap;
    int m_displayWidth = 128, m_displayHeight = 128;
    int m_imageWidth = 0, m_imageHeight = 0;
    CSongInfo* m_song = nullptr;
    uint32_t m_lastChange = 0;
    uint32_t m_holdTime = 500;
    bool m_reloadPending = true;
    bool m_noArt = false;
    bool m_corrupt = false;
    bool m_libraryMode = false;
    int m_decodes = 0;
};

class CGUIDeckAlbumArtDisplay : public CGUIImageManager, public CDeckComponent {
public:
    CGUIDeckAlbumArtDisplay();
    CGUIDeckAlbumArtDisplay(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIDeckAlbumArtDisplay() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    // kChangedSongDeck for this deck shows the deck's song; kSongArtChanged for that song decodes it
    // again; kChangeImage (the library's selection) is ignored.
    bool Receive(int message, intptr_t value, void* sender) override;
};
