/*
 * Keeps the decoder registered for its sided messages from construction to destruction.
 */
#include "deck/deck_turntable_decoder.h"

CDeckTurntableDecoder::CDeckTurntableDecoder() { RegisterSidedMessages(); }

CDeckTurntableDecoder::~CDeckTurntableDecoder() { UnregisterSidedMessages(); }
