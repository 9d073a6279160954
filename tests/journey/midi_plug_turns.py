#!/usr/bin/python3
"""Controllers of different models plugged into one running program in turn, on a private JACK server.

A scripted controller (tests/midi/scripted_controller.py) plugs in as one model, is recognised (the
program sends it its start-up messages and lamps) and is unplugged again; the next model follows, one
once the program has let the one before go, the next right after the one before left. The last one's
play button plays deck A on its own audio interface and its play lamp answers. Uses the environment
and the helpers of journey.py and midi_controller.py.

Run: midi_plug_turns.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import queue
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as M  # noqa: E402

# (model, the text its audio interface's name holds, deck A's play note, right after the one before)
MODELS = [
    ("PIONEER DDJ-SB", "Pioneer DDJ_SB ASIO", "90 0b", False),
    ("BeatMix4", "Reloop ASIO", "91 24", False),
    ("MC6000MK2", "DENON DJ ASIO for DJ Controller", "90 43", True),
    ("Terminal Mix 2", "Reloop ASIO", "90 25", False),
    ("TYPHOON DJ-Controller", "TYPHOON", "90 32", False),
]
PLAY_LAMP_LIT = "90 32 7f"  # the last model's play lamp of deck A, lit
PITCH_A = "b0 0e"  # the last model's pitch fader of deck A (reversed: 0 is the top, the slow end)
CROSSFADER = "b2 08"
CHANNELS = 4  # the interfaces take any channel count: the program opens the 4 its graph uses


def interface_file(text):
    """The raw file of the audio interface whose name holds `text` (models that name it alike share it)."""
    return "interface-" + text.replace(" ", "_")


def prepare(j, args):
    M.prepare(j, args)
    with open(j.alsa, "a") as out:
        for text in sorted({text for _, text, _, _ in MODELS}):
            out.write('pcm."%s %s" { type asym\n'
                      '  capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero" '
                      'format "raw" }\n'
                      '  playback.pcm { type file slave.pcm { type null } format "raw"\n'
                      '    file "|/usr/bin/python3 %s %s/%s.raw %d" } }\n'
                      % (text, "Audio", os.path.join(J.HERE, "pacer.py"), j.folder, interface_file(text),
                         CHANNELS * 4 * J.SAMPLE_RATE))


class Controller(M.Controller):
    def __init__(self, model, env, errors):
        saved = M.MODEL
        M.MODEL = model
        try:
            super().__init__(env, errors)
        finally:
            M.MODEL = saved
        self.model = model

    def wait_for_any(self, patience=None):
        """Reads lines until the program sends the controller something."""
        end = time.time() + (patience or J.PATIENCE)
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.time()))
            except queue.Empty:
                return False
            if line is None:
                return False
            self.received.append(line)
            if line.startswith("in "):
                return True
        return False


def midi_log(j):
    path = os.path.join(j.library_folder(), "MIDI.log")
    return open(path).read() if os.path.exists(path) else ""


def interface_audio(j, model):
    name = interface_file(next(text for m, text, _, _ in MODELS if m == model))
    if not os.path.exists(os.path.join(j.folder, name + ".raw")):
        return None
    return j.audio(name, CHANNELS)[:, :2]


def step_a_song_is_on_deck_a(j):
    M.step_a_song_is_on_deck_a(j)


def step_models_plugged_in_turn_are_each_recognised(j):
    errors = open(os.path.join(j.folder, "controller.txt"), "w")
    for index, (model, _, _, right_after) in enumerate(MODELS):
        removed_before = midi_log(j).count("MIDI source of")
        j.controller = Controller(model, dict(os.environ), errors)
        j.check(j.controller.read_until("ready"), "the controller did not open its ports as %s" % model)
        j.check(j.controller.wait_for_any(), "the program sent %s nothing after it was plugged in" % model)
        if index == len(MODELS) - 1:
            return
        j.controller.say("close")
        j.check(j.controller.read_until("closed"), "the controller did not close its ports")
        j.controller.say("quit")
        j.controller.stop()
        if not MODELS[index + 1][3]:
            j.wait_until(lambda: midi_log(j).count("MIDI source of") > removed_before,
                         "the program did not notice that %s left; MIDI.log holds %r" % (model, midi_log(j)))


def step_the_last_ones_play_button_plays_deck_a_and_lights_its_lamp(j):
    model, _, play, _ = MODELS[-1]
    j.controller.say("send %s 7f" % play)
    j.controller.say("send %s 00" % play)
    j.wait_until(lambda: M.heard_in(interface_audio(j, model)),
                 lambda _: "%s's play button did not play deck A on its interface: %s; MIDI.log holds %r; the "
                 "controller received %r" % (model, M.describe(interface_audio(j, model)), midi_log(j),
                                              j.controller.received[-20:]))
    j.check(j.controller.read_until("in " + PLAY_LAMP_LIT),
            "%s's play lamp did not light while deck A played; the controller received: %r"
            % (model, j.controller.received[-10:]))


def tone(j, model):
    samples = interface_audio(j, model)
    return J.dominant_tone(samples[-J.SAMPLE_RATE // 2:]) if samples is not None and len(samples) else (0.0, 0.0)


def step_its_pitch_fader_and_crossfader_work(j):
    model = MODELS[-1][0]
    j.controller.say("send %s 40" % PITCH_A)
    j.controller.say("send %s 00" % PITCH_A)
    j.wait_until(lambda: tone(j, model)[1] > 0.01 and abs(tone(j, model)[0] - M.TONE) > 20,
                 lambda _: "%s's pitch fader did not change deck A's speed: %.0f Hz at RMS %.4f (the song is %d Hz)"
                 % ((model,) + tone(j, model) + (M.TONE,)))
    playing_level = tone(j, model)[1]
    j.controller.say("send %s 7f" % CROSSFADER)
    j.wait_until(lambda: tone(j, model)[1] < playing_level / 10,
                 lambda _: "%s's crossfader on the far side left deck A at RMS %.4f (before: %.4f)"
                 % (model, tone(j, model)[1], playing_level))
    j.controller.say("close")
    j.controller.read_until("closed")
    j.controller.say("quit")
    j.quit_through_exit_screen()


STEPS = [
    step_a_song_is_on_deck_a,
    step_models_plugged_in_turn_are_each_recognised,
    step_the_last_ones_play_button_plays_deck_a_and_lights_its_lamp,
    step_its_pitch_fader_and_crossfader_work,
]

if __name__ == "__main__":
    sys.exit(J.main("midi_plug_turns", STEPS, prepare=prepare))
