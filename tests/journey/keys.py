#!/usr/bin/python3
"""The keyboard and the effects panel in the real program, driven through xdotool on a private Xvfb server.

A DJ edits a title and sees the tag writer's notice on the status line, loads a song into the sample
player with Ctrl-Alt-Z and fires it with Shift-Z, makes deck A the tap deck with Alt-Space and taps its
tempo with Space (deck A then shows the tapped tempo), then opens the effects panel from the title strip,
steps to the echo with ">" and switches it on: deck A's song keeps sounding after the deck stops, as
an echo's tail does, where it fell silent at once without the echo. Uses the environment and the
helpers of journey.py (Xvfb, the songs, the captured audio, golden pictures, kept in golden/keys).

Run: keys.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

FX_BUTTON = (157, 18)
# The effects panel's first unit (deck A) once the panel is open.
FX1_ON = (79, 449)
FX1_NEXT = (250, 449)
FX1_EFFECT = (115, 439, 110, 20)  # the effect's name
FX1_KNOB = (329, 449)
PLAY_A_UNDER_FX = (48, 280)  # deck A's play button moves up while the panel is open
STATUS_PREFIX = (0, 672, 82, 28)  # where "Writing Tags:" begins on the status line
BPM_A_TENS = (233, 178, 16, 14)  # the hundreds and tens of deck A's tempo beside its title
TITLE_A = (68, 176, 100, 22)  # deck A's song title
TAP_A = (232, 285, 50, 30)  # deck A's TAP button
# 105 BPM: the tempo shows as whole beats, and taps a few ms late or early still read "10x".
TAP_INTERVAL_MS = 570


def step_the_music_folder_is_added(j):
    J.add_music_folder(j)
    j.click(*J.SONG_HEADER)
    j.check_golden("library_songs", region=J.LIBRARY, tolerance=J.TRACK_LIST_TOLERANCE, patience=30)
    j.wait_until_still(3)


def step_an_edited_title_shows_the_tag_writers_notice(j):
    J.search(j, "Alpha")
    j.click(*J.FIRST_ROW)
    j.double_click(*J.FIRST_SONG_CELL)
    j.key("ctrl+a")
    j.type_text("Alpha Keys")
    j.key("Return", pause=0)
    # The notice stays three seconds: a passing check returns as soon as it is seen.
    j.check_golden("writing_tags", region=STATUS_PREFIX, tolerance=0.02, patience=3, settle=0.3)
    J.search(j, "")
    j.wait_until(lambda: J.tag_title(j.songs["Alpha Tone.mp3"]) == "Alpha Keys",
                 "the edited title did not reach the file's tag")


def step_shift_z_fires_the_sample_players_first_slot(j):
    J.search(j, "Alpha")
    j.click(*J.FIRST_ROW)
    j.key("Tab")  # the keyboard leaves the search box: the letter keys are shortcuts again
    j.key("ctrl+alt+z")  # the library's selection into slot 1
    j.wait_until(lambda: not J.heard(j, J.TONES["Alpha"], 0.5), "something sounds before the slot is fired")
    fired = time.time()
    j.key("shift+z", pause=0)
    j.wait_until(lambda: J.heard(j, J.TONES["Alpha"], 0.5),
                 lambda _: "slot 1's song (%d Hz) is not heard after Shift-Z: %.0f Hz at RMS %.4f"
                 % ((J.TONES["Alpha"],) + J.dominant_tone(j.audio()[-J.SAMPLE_RATE // 2:])))
    print("    sample player heard %.1f s after Shift-Z" % (time.time() - fired), flush=True)
    j.key("alt+shift+z", pause=0)  # option stops the slot
    j.wait_until(lambda: J.tone_amplitude(j.audio()[-J.SAMPLE_RATE // 4:], J.TONES["Alpha"]) < 0.01,
                 "slot 1 still sounds after Alt-Shift-Z")
    J.search(j, "")


def gamma_after_stop(j, play):
    """Plays deck A for a second, stops it, and returns deck A's tone amplitude while playing and in the
    quarter second that ends 0.6 s after the stop."""
    j.click(*play, pause=0)
    j.wait_until(lambda: J.heard(j, J.TONES["Gamma"], 0.5), "deck A is not heard after its play button")
    started = len(j.audio())
    j.wait_until(lambda: len(j.audio()) - started > J.SAMPLE_RATE, "the output stopped while deck A played")
    playing = J.tone_amplitude(j.audio()[-J.SAMPLE_RATE // 4:], J.TONES["Gamma"])
    j.click(*play, pause=0)
    stopped = len(j.audio())
    j.wait_until(lambda: len(j.audio()) - stopped > int(0.6 * J.SAMPLE_RATE), "the output stopped with deck A")
    tail = j.audio()[stopped + int(0.35 * J.SAMPLE_RATE):stopped + int(0.6 * J.SAMPLE_RATE)]
    return playing, J.tone_amplitude(tail, J.TONES["Gamma"])


def step_the_effects_panel_runs_an_echo_on_deck_a(j):
    J.search(j, "Gamma")
    j.click(*J.FIRST_ROW)
    j.key("shift+Left")
    J.search(j, "")
    j.wait_until_still(2)
    dry, dry_tail = gamma_after_stop(j, J.PLAY["A"])
    j.check(dry_tail < 0.1 * dry, "deck A still sounds after its stop without an effect: %.4f of %.4f"
            % (dry_tail, dry))
    j.click(*FX_BUTTON)
    for _ in range(4):  # HPF, LPF, FLANGER, PHASER, ECHO
        j.click(*FX1_NEXT, pause=0.3)
    j.check_golden("fx_echo_selected", region=FX1_EFFECT)
    j.click(*FX1_ON)
    j.drag(FX1_KNOB, (FX1_KNOB[0], FX1_KNOB[1] - 60), pause=0.3)  # the echo's amount up from none
    wet, wet_tail = gamma_after_stop(j, PLAY_A_UNDER_FX)
    print("    deck A: %.4f playing, %.4f after the stop; with the echo %.4f and %.4f"
          % (dry, dry_tail, wet, wet_tail), flush=True)
    j.check(wet_tail > 0.1 * wet and wet_tail > 4 * dry_tail,
            "the echo leaves no tail after deck A stops: %.4f of %.4f (without it %.4f)" % (wet_tail, wet, dry_tail))


def step_space_taps_deck_as_tempo(j):
    J.search(j, "Gamma")
    j.click(*J.FIRST_ROW)
    j.key("shift+Left")
    J.search(j, "")
    j.key("Tab")  # out of the search box: Space is a shortcut again
    j.check_golden("deck_a_gamma", region=TITLE_A)  # taps before the load would be lost with it
    # Alt-Space makes deck A the tap deck (the beat-grid mode is off); Space then taps a steady 105 BPM.
    j.key("alt+space")
    j.check_golden("tap_armed", region=TAP_A)
    J.run("xdotool", "key", "--window", j.nuvio.window, "--delay", str(TAP_INTERVAL_MS), *["space"] * 6)
    # Five beats after the last tap the tempo is written into the song and shown on deck A.
    j.check_golden("tapped_bpm", region=BPM_A_TENS, tolerance=0.03, settle=60000.0 / 105 * 5 / 1000 + 1.5)


def step_y_quits_with_status_0(j):
    j.quit_through_exit_screen()


STEPS = [
    J.step_starts_on_the_main_screen,
    step_the_music_folder_is_added,
    step_an_edited_title_shows_the_tag_writers_notice,
    step_shift_z_fires_the_sample_players_first_slot,
    step_space_taps_deck_as_tempo,
    step_the_effects_panel_runs_an_echo_on_deck_a,
    step_y_quits_with_status_0,
]

if __name__ == "__main__":
    sys.exit(J.main("keys", steps=STEPS, golden=os.path.join(J.GOLDEN, "keys")))
