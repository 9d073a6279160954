#!/usr/bin/python3
"""A controller's jog wheel moves a stopped deck, through a private JACK server and the running program.

The MixTrack Pro II of midi_controller.py is plugged in with deck A loaded (a song of one tone). CUE
stops deck A; then its jog wheel is turned 300 ticks forward (half a turn of this model's wheel), first
with the platter left alone (the rim nudges the deck forward), then with the platter held (the held
record follows the wheel). Each time the deck must move: the song's tone is heard on the controller's
interface while the wheel turns, and the cycles of that tone count how far the deck went (a stretch of
a song of one tone holds its frequency times its length in cycles, however fast it was played). The
deck must stand still again afterwards. Uses the environment and the helpers of journey.py and
midi_controller.py.

Run: midi_jog.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as M  # noqa: E402

CUE_A = "90 33"
JOG_A_FORWARD = "b0 19 01"  # one tick forward of deck A's wheel (relative, two's complement)
TOUCH_A = "90 4d"  # deck A's platter touch
TICKS = 300
STEPS_PER_TURN = 596  # this model's jog steps per turn
SECONDS_PER_TURN = 1.8  # audio one turn of a held platter moves
# A rim nudge adds its amount to the speed for the next 100 blocks of 32 frames.
NUDGE_FRAMES = 100 * 32


def cycles(samples, floor=1e-3):
    """Cycles of the tone in `samples` (left channel): rising crossings of zero, with hysteresis so that
    silence and the resampler's ripple around zero count nothing."""
    count = 0
    below = False
    for value in samples[:, 0]:
        if value < -floor:
            below = True
        elif value > floor and below:
            count += 1
            below = False
    return count


def output_frames(j):
    audio = M.controller_audio(j)
    return 0 if audio is None else len(audio)


def turn_the_jog(j):
    """CUE, then the ticks; returns the interface's audio from the CUE to the deck standing again."""
    j.controller.say("send %s 7f" % CUE_A)
    j.controller.say("send %s 00" % CUE_A)
    # The ticks follow the CUE on the same port, so the program takes them after it; the tone counted
    # from here on is the wheel's doing (the deck stood at its start, and stands again at the end).
    start = output_frames(j)
    for _ in range(TICKS):
        j.controller.say("send " + JOG_A_FORWARD)
        time.sleep(0.004)  # a wheel turned by hand: half a turn in about a second
    # The deck's movement ends at most 100 blocks after the last tick; the interface's file catches up.
    end = output_frames(j) + J.SAMPLE_RATE
    j.wait_until(lambda: output_frames(j) >= end, "the controller's interface stopped playing")
    return M.controller_audio(j)[start:]


def quiet_at_the_end(samples, seconds=0.3):
    tail = samples[-int(J.SAMPLE_RATE * seconds):, 0]
    return float(abs(tail).max()) < 1e-3 if len(tail) else True


def step_a_song_is_on_deck_a_and_the_controller_is_plugged_in(j):
    M.step_a_song_is_on_deck_a(j)
    M.step_a_controller_plugged_in_is_recognised_and_lights_its_lamps(j)


def step_the_rim_nudges_the_stopped_deck_forward(j):
    audio = turn_the_jog(j)
    counted = cycles(audio)
    # Each tick nudges by 1.8 s per turn for 100 blocks: in all, TICKS / STEPS_PER_TURN x 1.8 x 100
    # blocks of the song at the output rate (44.1 or 48 kHz), which is 44 to 48 cycles of the tone.
    least = TICKS / STEPS_PER_TURN * SECONDS_PER_TURN * NUDGE_FRAMES / 48000.0 * M.TONE * 0.5
    j.check(counted >= least, "the jog rim did not move the stopped deck: %d cycles of the tone while it "
            "turned (at least %.0f expected)" % (counted, least))
    j.check(quiet_at_the_end(audio), "the deck did not stand still again after the nudges")


def step_the_held_platter_moves_the_stopped_deck_with_the_wheel(j):
    j.controller.say("send %s 7f" % TOUCH_A)
    audio = turn_the_jog(j)
    j.controller.say("send %s 00" % TOUCH_A)
    counted = cycles(audio)
    # Half a turn of a held platter moves 0.9 s of the song: about 690 cycles.
    expected = TICKS / STEPS_PER_TURN * SECONDS_PER_TURN * M.TONE
    j.check(0.7 * expected <= counted <= 1.3 * expected,
            "the held platter did not move the stopped deck with the wheel: %d cycles of the tone (%.0f "
            "expected)" % (counted, expected))
    j.check(quiet_at_the_end(audio), "the deck did not stand still again after the scratch")


STEPS = [
    step_a_song_is_on_deck_a_and_the_controller_is_plugged_in,
    step_the_rim_nudges_the_stopped_deck_forward,
    step_the_held_platter_moves_the_stopped_deck_with_the_wheel,
]

if __name__ == "__main__":
    sys.exit(J.main("midi_jog", STEPS, prepare=M.prepare))
