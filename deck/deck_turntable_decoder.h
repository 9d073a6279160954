#pragma once
// CDeckTurntableDecoder: the turntable decoder of a deck. It adds to the decoder only its listening to
// the deck-side loop buttons, jog-wheel announcements and start and braking knobs.
// Thread: created and destroyed on the main thread by the deck manager.

#include "deck/turntable_decoder.h"

class CDeckTurntableDecoder : public CTurntableDecoder {
public:
    CDeckTurntableDecoder();
    ~CDeckTurntableDecoder() override;
};
