// The jog wheels of the models that send their touch (and turns) on more than one note: every note the
// hardware touches with reaches the deck's platter as a touch, and its release as a release, whichever
// of the notes the release comes on, so that no deck stays held (silent) after the hand has gone.

#include "tests/midi/midi_test_support.h"

#include <vector>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "midi/midi_manager.h"

using namespace miditest;

namespace {

class MIDIJogTouchTest : public MIDITest {};

}  // namespace

TEST_F(MIDIJogTouchTest, EveryTouchNoteHoldsAndReleasesThePlatterAndTurnsMoveIt)
{
    struct Step {
        std::vector<uint8_t> bytes;
        Received wanted;
    };
    const struct {
        int mode;
        const char16_t* name;
        std::vector<Step> steps;
    } models[] = {
        // Vinyl mode off (touch 0x56, turns on CC 0x52) and on (touch 0x51, turns on CC 0x51); a press is 0x40.
        {863,
         u"MC6000MK2",
         {{{0x90, 0x56, 0x40}, {kPlatterTouch, 0, 64, 127, false}},
          {{0xB0, 0x52, 0x45}, {kPlatterRelative, 0, 5, 127, false}},
          {{0xB0, 0x52, 0x3B}, {kPlatterRelative, 0, 123, 127, false}},
          {{0x90, 0x56, 0x00}, {kPlatterTouch, 0, 0, 127, false}},
          {{0x92, 0x51, 0x40}, {kPlatterTouch, 1, 64, 127, false}},
          {{0xB2, 0x51, 0x42}, {kPlatterRelative, 1, 2, 127, false}},
          {{0x82, 0x51, 0x00}, {kPlatterTouch, 1, 0, 127, false}}}},
        // Touch on 0x36, 0x35 or 0x67; a release may come on another of them than the press.
        {kPioneerDDJSBMode,
         u"PIONEER DDJ-SB",
         {{{0x90, 0x36, 0x7F}, {kPlatterTouch, 0, 127, 127, false}},
          {{0xB0, 0x22, 0x45}, {kPlatterRelative, 0, 5, 127, false}},
          {{0x90, 0x67, 0x00}, {kPlatterTouch, 0, 0, 127, false}},
          {{0x91, 0x35, 0x7F}, {kPlatterTouch, 1, 127, 127, false}},
          {{0x91, 0x35, 0x00}, {kPlatterTouch, 1, 0, 127, false}},
          {{0x91, 0x67, 0x7F}, {kPlatterTouch, 1, 127, 127, false}},
          {{0x81, 0x36, 0x00}, {kPlatterTouch, 1, 0, 127, false}}}},
    };
    int source = 70;
    for (const auto& model : models) {
        CMIDIManager manager;
        CMIDIInputManager* input = manager.AddModelManagers(model.mode, source, source + 1, model.name);
        input->LoadMappingText(GetBuiltInMIDIPreset(model.name));
        UserIOCapture capture({kPlatterTouch, kPlatterRelative});
        for (const Step& step : model.steps) {
            capture.received.clear();
            manager.ReceiveBytes(source, step.bytes.data(), step.bytes.size(), gNow.load());
            DeliverQueuedMessages();
            EXPECT_EQ(capture.received, std::vector<Received>{step.wanted})
                << int(step.bytes[0]) << " " << int(step.bytes[1]) << " " << int(step.bytes[2]);
        }
        source += 10;
        DeliverQueuedMessages();
    }
}
