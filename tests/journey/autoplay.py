#!/usr/bin/python3
"""Auto play in the real program, driven through xdotool on a private Xvfb server.

Without a controller deck A plays on the computer's output with auto play on. Two songs go into a new
crate; the crate's first song is loaded onto deck A and played to its end; the deck then loads the
crate's second song and plays it on: the captured output holds the second song's tone after the
first one's. Uses the environment and helpers of journey.py (Xvfb, the songs, the captured audio).

Run: autoplay.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

FIRST, SECOND = "Alpha", "Beta"
# A crate's track list has the "#" column before the song column: its song header lies further right
# than the library's.
CRATE_SONG_HEADER = (J.SONG_HEADER[0] + 30, J.SONG_HEADER[1])


def step_two_songs_go_into_a_crate(j):
    j.start()
    J.add_music_folder(j)
    j.wait_until_still(3.0)
    j.click(*J.ADD_CRATE_BUTTON)
    for title in (FIRST, SECOND):
        J.search(j, title)
        j.drag(J.FIRST_ROW, J.NEW_CRATE)
    J.search(j, "")
    j.click(*J.NEW_CRATE)
    j.click(*CRATE_SONG_HEADER)  # by title: the first song on top


def step_the_first_song_plays_to_its_end_and_the_second_follows(j):
    j.click(*J.FIRST_ROW)
    j.key("shift+Left")
    j.wait_until_still(1.0)
    start = len(j.audio())
    j.click(*J.PLAY["A"], pause=0.2)
    j.wait_until(lambda: J.heard(j, J.TONES[FIRST], 0.5),
                 lambda _: "deck A's first song (%d Hz) is not heard: %.0f Hz at RMS %.4f"
                 % ((J.TONES[FIRST],) + J.dominant_tone(j.audio()[-J.SAMPLE_RATE // 2:])))
    # The first song lasts 12 seconds; once it has ended the crate's second song plays on deck A.
    j.wait_until(lambda: J.heard(j, J.TONES[SECOND], 0.5),
                 lambda _: "the crate's second song (%d Hz) did not follow the first: %.0f Hz at RMS %.4f"
                 % ((J.TONES[SECOND],) + J.dominant_tone(j.audio()[-J.SAMPLE_RATE // 2:])),
                 patience=J.PATIENCE + 12)
    captured = j.audio()[start:]
    first = J.tone_amplitude(captured[: len(captured) // 2], J.TONES[FIRST])
    j.check(first > 0.02, "the first song was not heard before the second (amplitude %.4f)" % first)
    j.quit_through_exit_screen()


STEPS = [
    step_two_songs_go_into_a_crate,
    step_the_first_song_plays_to_its_end_and_the_second_follows,
]


if __name__ == "__main__":
    sys.exit(J.main("autoplay", STEPS))
