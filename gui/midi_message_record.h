#pragma once
// MIDIMessageRecord: one decoded MIDI message as the MIDI input side hands it to a widget's
// MIDIInput: when it was received, its kind (9 note on, a note off arriving as 9 with value 0,
// 11 control change, 14 pitch bend), channel, first data byte and value (7-bit, or 14-bit for pitch
// bend: second byte x 128 + first byte), whether it completes a double click (click kind 2, else 0) and
// whether its value joins two controllers into 14 bits. It lives with the widget interface that
// receives it.
// Thread: filled on the MIDI thread, read during the call only.

#include <cstdint>

struct MIDIMessageRecord {
    uint32_t timeMs = 0;
    int kind = 0;
    int channel = 0;
    int data1 = 0;
    int value = 0;
    int clickKind = 0;
    bool fourteenBit = false;
};
