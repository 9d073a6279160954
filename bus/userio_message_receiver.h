#pragma once
// CUserIOMessageReceiver: the base of every handler of user-input events. A handler registers for
// (event, deck set, deck) with RegisterUserIOReceiver and unregisters itself from every address
// before it is destroyed.

class CVirtualPlayerManager;
class CTurntableDecoder;
class UserIO_MessageData;

class CUserIOMessageReceiver {
public:
    CUserIOMessageReceiver(int deckSet, CVirtualPlayerManager* playerProvider)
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
    // The decoder of player `index` of the player provider; null without a provider.
    CTurntableDecoder* GetDeck(int index) const;
    CTurntableDecoder* GetDeckForMessage(const UserIO_MessageData* record) const;

    int GetReceiverDeck() const { return m_receiverDeck; }
    int GetReceiverDeckSet() const { return m_receiverDeckSet; }

protected:
    // Named apart from CDeckComponent's fields: many classes derive from both.
    int m_receiverDeck = -1;
    int m_receiverDeckSet;
    CVirtualPlayerManager* m_playerProvider;
};
