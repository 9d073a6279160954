#!/usr/bin/python3
"""A saved loop over a restart of the real program, driven through xdotool on a private Xvfb server.

One song, "Rise" (a tone that climbs 20 Hz a second over clicks at 120 BPM, so the pitch heard tells
where in the song deck A plays; made by newcomer.py). The first run loads it on deck A, plays it,
makes a two-beat loop with the "2" button, keeps it with SAVE and locks it with LOCK, and quits. The
second run loads the song again: without any further gesture the loop row shows that the song holds a
locked saved loop (its slot lamp is lit, not the dark "A" of no saved loop), the waveform draws the
loop, and RELOOP then plays it (the pitch heard stays within the loop). Uses the environment and
helpers of journey.py and newcomer.py.

Run: saved_loop.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import newcomer as N  # noqa: E402

# Deck A's loop row (1024 x 700 screen, horizontal view).
TWO_BEATS = (171, 372)
SAVE_OR_LOCK = (267, 399)  # SAVE while the loop is not saved, LOCK in the same place once it is
RELOOP = (157, 399)
SLOT = (190, 391, 15, 15)  # the saved-loop slot's lamp, a 2-pixel frame round its digit
LOOP_SHADE = (30, 34, 40)  # a loop the deck holds, not running, in the waveform
LOOP_RANGE_SLACK = 0.25  # seconds: what is heard of a loop reaches a little past its points


def prepare(j, _args):
    for name in os.listdir(j.music):
        os.remove(os.path.join(j.music, name))
    N.make_songs(j.music, N.SONGS[:1])


def pixels(j, region):
    """The screen's `region` as a height x width x 3 array of 8-bit RGB."""
    import numpy

    shot = j.screenshot("region", region)
    raw = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
    return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(region[3], region[2], 3).astype(int)


def colour_name(rgb):
    r, g, b = rgb
    if max(r, g, b) < 24:
        return "dark"
    if r > g + 30 and r > b + 30:
        return "red"
    if g > r + 60 and g > b + 30:
        return "green"
    return "grey"


def slot_lamp(j):
    """The slot lamp's frame and fill (beside its digit) by colour: ("red", "green") for a locked loop
    that runs, ("dark", "dark") for no saved loop, "grey" for a loop that does not run."""
    box = pixels(j, SLOT)
    return colour_name(box[0:2, 2:-2].reshape(-1, 3).mean(axis=0)), colour_name(box[4:11, 2:4].reshape(-1, 3).mean(axis=0))


def loop_shade_pixels(j):
    import numpy

    wave = pixels(j, J.WAVEFORMS)
    return int((numpy.abs(wave - numpy.array(LOOP_SHADE)).max(axis=2) <= 3).sum())


def heard_positions(j, seconds):
    """Where in Rise deck A played over the last `seconds` of output."""
    return [p for _, p in N.rise_positions(N.last(j, seconds), every=0.1)]


def step_the_first_run_saves_and_locks_a_loop(j):
    j.start()
    J.add_music_folder(j)
    j.wait_until(lambda: N.shown_rows(j) == 1, "the library does not show the folder's song")
    j.wait_until_still(3.0)
    N.load(j, "Rise", "shift+Left")
    j.wait_until_still(2.0)
    j.click(*J.PLAY["A"], pause=0.2)
    N.wait_for_output(j, 1.5)
    j.click(*TWO_BEATS, pause=0.2)
    N.wait_for_output(j, 3.0)  # three times round the one-second loop
    heard = heard_positions(j, 2.0)
    j.check(heard and max(heard) - min(heard) < 1.0 + 2 * LOOP_RANGE_SLACK,
            "the two-beat loop is not heard: deck A plays %s" % ["%.2f" % p for p in heard])
    j.loop = (min(heard), max(heard))
    print("    the loop plays Rise from %.2f s to %.2f s" % j.loop, flush=True)
    j.click(*SAVE_OR_LOCK)  # SAVE
    j.click(*SAVE_OR_LOCK)  # LOCK
    j.wait_until(lambda: slot_lamp(j) == ("red", "green"),
                 lambda _: "the running loop's LOCK does not show on the slot lamp: it is %s %s" % slot_lamp(j))
    j.quit_through_exit_screen()


def step_after_the_restart_the_slot_shows_the_loop_and_reloop_plays_it(j):
    j.start()
    N.load(j, "Rise", "shift+Left")
    j.wait_until(lambda: slot_lamp(j) == ("red", "grey"),
                 lambda _: "after the restart deck A's slot lamp is %s %s, not a locked saved loop's" % slot_lamp(j),
                 patience=J.PATIENCE / 4)
    j.wait_until(lambda: loop_shade_pixels(j) > 1000,
                 lambda _: "the waveform does not draw the saved loop (%d pixels of its shade)" % loop_shade_pixels(j),
                 patience=J.PATIENCE / 4)
    j.click(*RELOOP, pause=0.2)
    j.wait_until(lambda: slot_lamp(j) == ("red", "green"),
                 lambda _: "RELOOP does not light the locked loop as running: the lamp is %s %s" % slot_lamp(j))
    j.click(*J.PLAY["A"], pause=0.2)
    # Without the loop the song would be past it by three seconds.
    N.wait_for_output(j, j.loop[1] + 3.0)
    heard = heard_positions(j, 2.0)
    # A window of sound that spans the jump back may hear a little past the loop's end.
    wraps = sum(1 for a, b in zip(heard, heard[1:]) if b < a - 0.5)
    j.check(heard and wraps >= 1 and all(j.loop[0] - LOOP_RANGE_SLACK <= p <= j.loop[1] + 0.5 for p in heard),
            "RELOOP does not play the saved loop (%.2f s to %.2f s): deck A plays %s"
            % (j.loop + (["%.2f" % p for p in heard],)))
    j.quit_through_exit_screen()


STEPS = [
    step_the_first_run_saves_and_locks_a_loop,
    step_after_the_restart_the_slot_shows_the_loop_and_reloop_plays_it,
]


def main():
    return J.main("saved_loop", STEPS, prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
