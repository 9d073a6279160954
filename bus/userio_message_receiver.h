#pragma once
// CUserIOMessageReceiver: the base of every handler of user-input events. A handler registers for
// (event, deck set, deck) with RegisterUserIOReceiver and unregisters itself from every address
// before it is destroyed. The deck layer's CDeckUserIOReceiver adds the way to the bound players.

#include "bus/player_provider.h"

class UserIO_MessageData;

class CUserIOMessageReceiver {
public:
    CUserIOMessageReceiver(int deckSet, CPlayerProvider* playerProvider)
        : m_receiverDeckSet(deckSet), m_playerProvider(playerProvider)
    {
    }
    virtual ~CUserIOMessageReceiver() = default;

    // Handles one event; the record belongs to the dispatcher and is valid during the call only.
    // Thread: the sender's (any thread for events that are not main-thread-only).
    // Returns: true when handled.
    virtual bool Handle(int event, UserIO_MessageData* record) = 0;

    // True when the record's integer value is `n` (0 recognises a button release).
    bool ValueEquals(const UserIO_MessageData* record, int n) const;

    int GetReceiverDeck() const { return m_receiverDeck; }
    int GetReceiverDeckSet() const { return m_receiverDeckSet; }

protected:
    // Named apart from the deck binding's fields (CDeckComponent): many classes derive from both.
    int m_receiverDeck = -1;
    int m_receiverDeckSet;
    // Set once by the constructor (the deck layer relies on it keeping the manager it was given).
    CPlayerProvider* const m_playerProvider;
};
