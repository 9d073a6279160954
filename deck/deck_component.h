#pragma once
// The deck layer's bindings to a player.
// CDeckComponent: the base of everything bound to one player: its player index, its deck set and the
// player manager that owns the player. Layout elements bind a component through SetAttributes.
// CUserOutputMessageReceiver: an output view (the bus's CUserOutputView) bound to a player: it
// registers at its player's address.
// CDeckUserIOReceiver: a user-input handler that acts on the players of its player manager.

#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "deck/virtual_player_manager.h"

#include <cstdint>
#include <vector>

class CDeckSourceList;

// A dragged item as a deck takes it; the widget it was dropped on fills it from the drag.
struct CDeckDropItem {
    enum Kind { kTracks = 0, kFiles = 2, kCrates = 3 };
    // A track of the library or of a deck: its song (or, without one, the path the song database
    // finds it by), the list it was shown in and the deck decoder it was dragged from.
    struct Track {
        CSongInfo* song = nullptr;
        const char16_t* path = nullptr;
        CDeckSourceList* sourceList = nullptr;
        CTurntableDecoder* sourceDecoder = nullptr;
    };
    // A file from outside the program: type 0 is an audio file.
    struct File {
        int type = 0;
        const char16_t* path = nullptr;
    };
    int kind = -1;
    std::vector<Track> tracks;
    std::vector<File> files;
    // The library's container objects of a crate drag.
    std::vector<intptr_t> crates;
};

class CDeckComponent {
public:
    CDeckComponent() = default;
    virtual ~CDeckComponent() = default;

    virtual void SetDeckIndex(int index);
    virtual void SetDeckSet(int deckSet);
    // The player's song, through the manager; null without one.
    virtual CSongInfo* GetSongInfo();
    // "virtual_player_manager" ("gDeckManager" or "gSamplePlayerManager"), "deck_id" (decimal) and
    // "deck_set" (a deck-set word; other words are ignored). Without a manager afterwards, the deck
    // manager is bound.
    virtual void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values);

    int GetDeckIndex() const { return m_deckIndex; }
    int GetDeckSet() const { return m_deckSet; }
    void SetVirtualPlayerManager(CVirtualPlayerManager* manager) { m_manager = manager; }
    CVirtualPlayerManager* GetVirtualPlayerManager() const { return m_manager; }

    // Forwarders to the bound manager with this component's index; null without a manager.
    CScratchDynBuffer* GetDynBuffer();
    CBufferReader* GetBufferReader();
    CAutoLoopManager* GetAutoLoopManager();
    CSongOverview* GetSongOverview();
    // The bound manager's decoder, else the deck manager's; null when neither exists.
    CTurntableDecoder* GetTurntableDecoder();
    // Loads a dropped item onto this component's deck through the deck manager: of tracks the first
    // one not dragged from this deck that the deck takes (the deck's own song from the library loads
    // afresh); of files the first audio file the song database gives a song for (either marked as a
    // library member); of crates, the first crate's track table becomes the deck's source list and the
    // song stays. Returns: whether the deck took a song or the list.
    bool LoadDroppedItem(const CDeckDropItem* item);

protected:
    int m_deckIndex = -1;
    int m_deckSet = 0;
    CVirtualPlayerManager* m_manager = nullptr;
};

class CUserOutputMessageReceiver : public CDeckComponent, public CUserOutputView {
public:
    CUserOutputMessageReceiver() = default;
    // Leaves the output its owner registered it for (SetOutputFromMessage); the bus view leaves the
    // ones it registered itself for.
    ~CUserOutputMessageReceiver() override;

    // The deck-component attributes, then "userio_output" (an event name) and "userio_property";
    // with "userio_output" the view registers for that output with its deck and deck set.
    void SetOutputAttributes(int count, const char16_t* const* names, const char16_t* const* values);
    // Registers the view for every attribute named `attribute`. Returns: the last id registered, or
    // -1 when the attribute is absent.
    int AddOutputAttribute(const char16_t* attribute, int count, const char16_t* const* names,
                           const char16_t* const* values);
};

class CDeckUserIOReceiver : public CUserIOMessageReceiver {
public:
    CDeckUserIOReceiver(int deckSet, CVirtualPlayerManager* players) : CUserIOMessageReceiver(deckSet, players) {}

    // The player manager given to the constructor; null without one.
    CVirtualPlayerManager* GetPlayers() const;
    // The decoder of player `index`; null without a player manager.
    CTurntableDecoder* GetDeck(int index) const;
    CTurntableDecoder* GetDeckForMessage(const UserIO_MessageData* record) const;
};
