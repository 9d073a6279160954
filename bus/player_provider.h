#pragma once
// CPlayerProvider: what a user-input handler or an output controller is bound to: the manager of the
// players (decks or sample-player slots) it acts on. Opaque at this layer; the deck layer's player
// managers (CVirtualPlayerManager) derive from it and the deck layer reaches the players through them.

class CPlayerProvider {
public:
    virtual ~CPlayerProvider() = default;
};
