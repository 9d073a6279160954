#!/usr/bin/python3
"""The sample player panel in the real program, driven through xdotool on a private Xvfb server.

With help on, the SAMPLER button shows its tool tip from our help file; the button opens the panel on the computer's output; a track dragged from
the track list onto a slot loads there; the slot's play button plays it into the captured output in
the trigger mode (the master strip's mute silences it, option-click stops it; the master strip's SYNC
lights while the playing slot is synced and OFF ends the sync) and in the hold mode (it sounds only while held); the eject
icon empties the slot; a second start in the other colour profile shows the panel there too. Uses the
environment and helpers of journey.py (Xvfb, the songs, the captured audio, golden pictures, kept in
golden/sampler).

Run: sampler.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

SAMPLER_BUTTON = (210, 18)
HELP_BUTTON = (803, 18)
TOOL_TIP = (200, 30, 300, 110)  # below the SAMPLER button
# With the panel open the library sits this much lower than in journey.py's positions.
LOWER = 80
SEARCH_BOX = (J.SEARCH_BOX[0], J.SEARCH_BOX[1] + LOWER)
FIRST_ROW = (J.FIRST_ROW[0], J.FIRST_ROW[1] + LOWER)
TITLES = (14, 374, 996, 24)  # the slots' titles (the overview below fills as far as the song was read)
SLOTS = (0, 366, 926, 166)  # the panel without its master strip (OFF shows there once SYNC was used)
SLOT_WIDTH = 234
SLOT_TITLE = (110, 385)
SLOT_1_OVERVIEW = (22, 402, 214, 24)  # slot 1's title, where tracks are dropped
PLAY = (41, 445)
HOLD = (143, 445)
TRIG = (92, 445)
EJECT = (228, 385)
MASTER_MUTE = (981, 442)
SYNC_ALL = (981, 472)
SYNC_ALL_OFF = (981, 498)
MASTER_STRIP = (928, 370, 84, 150)  # gain, pan, mute, SYNC and (once SYNC was used) OFF
TONE = J.TONES["Beta"]


def search(j, text):
    j.click(*SEARCH_BOX)
    j.key("ctrl+a")
    j.key("BackSpace")
    if text:
        j.type_text(text)


def slot(point, n):
    """`point` of slot 1 moved to slot `n` (1..4)."""
    return (point[0] + (n - 1) * SLOT_WIDTH, point[1])


def silent(j, seconds=0.5):
    """Whether the last `seconds` of captured audio hold no audible tone."""
    return J.dominant_tone(j.audio()[-int(J.SAMPLE_RATE * seconds):])[1] < 0.001


def heard_tone(j):
    return J.heard(j, TONE, 0.5)


def what_is_heard(j):
    """The failure text of a wait for the slot's tone: what is heard instead."""
    def text(_):
        tone, level = J.dominant_tone(j.audio()[-J.SAMPLE_RATE // 2:])
        return "%.0f Hz at RMS %.4f is heard (the slot's song is %d Hz)" % (tone, level, TONE)
    return text


def step_the_songs_join_the_library(j):
    j.start()
    J.add_music_folder(j)
    j.wait_until_still(3.0)


def step_with_help_on_the_sampler_button_explains_itself(j):
    # The tool tip comes from our help file.
    j.click(*HELP_BUTTON)
    J.run("xdotool", "mousemove", "--window", j.nuvio.window, str(SAMPLER_BUTTON[0]), str(SAMPLER_BUTTON[1]))
    j.check_golden("sampler_tool_tip", region=TOOL_TIP)
    j.click(*HELP_BUTTON)


def step_the_sampler_button_opens_the_panel(j):
    j.click(*SAMPLER_BUTTON)
    # The whole window: the waveform lanes shrink, the decks move up and the library moves down.
    j.check_golden("panel_open", tolerance=J.TRACK_LIST_TOLERANCE)


def step_a_track_dropped_on_a_slot_loads_there(j):
    empty = j.screenshot("slot_1_overview_empty", SLOT_1_OVERVIEW)
    search(j, "Beta")
    j.drag(FIRST_ROW, SLOT_TITLE)
    search(j, "")
    j.check_golden("slot_1_loaded", region=TITLES)

    # The slot can play once its song is read: its overview fills as far as it was read (the first
    # seconds: a bar of about 200 pixels beside the cue mark; nothing at all while nothing is read).
    def read():
        shown = j.screenshot("slot_1_overview", SLOT_1_OVERVIEW)
        return (J.pixels_changed(empty, shown) or 0) > 120

    j.wait_until(read, "slot 1's overview stayed empty: its song was not read")


def step_the_slot_plays_into_the_output_the_mute_silences_it_and_option_click_stops_it(j):
    j.check(silent(j), "something is heard before the slot plays")
    j.click(*PLAY, pause=0.2)
    j.wait_until(lambda: heard_tone(j), what_is_heard(j))
    # The master strip's mute silences the whole player and lets it be heard again.
    j.click(*MASTER_MUTE, pause=0.2)
    j.wait_until(lambda: silent(j), lambda _: "the slot still sounds with the player's mute on")
    j.click(*MASTER_MUTE, pause=0.2)
    j.wait_until(lambda: heard_tone(j), what_is_heard(j))
    J.run("xdotool", "keydown", "alt")
    try:
        j.click(*PLAY, pause=0.2)
    finally:
        J.run("xdotool", "keyup", "alt")
    j.wait_until(lambda: silent(j), lambda _: "the slot still sounds after an option-click on its play button")


def step_sync_all_lights_while_the_playing_slot_is_synced_and_off_ends_it(j):
    j.check_golden("master_strip", region=MASTER_STRIP)
    j.click(*PLAY, pause=0.2)
    j.wait_until(lambda: heard_tone(j), what_is_heard(j))
    # SYNC puts every loaded slot in sync (a playing one in beat sync: SYNC lights in its colour) and
    # brings OFF up beside it.
    j.click(*SYNC_ALL)
    j.check_golden("master_strip_synced", region=MASTER_STRIP)
    j.click(*SYNC_ALL_OFF)
    j.check_golden("master_strip_sync_off", region=MASTER_STRIP)
    J.run("xdotool", "keydown", "alt")
    try:
        j.click(*PLAY, pause=0.2)
    finally:
        J.run("xdotool", "keyup", "alt")
    j.wait_until(lambda: silent(j), lambda _: "the slot still sounds after an option-click on its play button")


def step_in_hold_mode_the_slot_sounds_only_while_held(j):
    j.click(*HOLD)
    J.run("xdotool", "mousemove", "--window", j.nuvio.window, str(PLAY[0]), str(PLAY[1]), "mousedown", "1")
    try:
        j.wait_until(lambda: heard_tone(j), what_is_heard(j))
    finally:
        J.run("xdotool", "mouseup", "1")
    j.wait_until(lambda: silent(j), lambda _: "the slot still sounds after its play button was let go in hold mode")
    j.click(*TRIG)


def step_the_eject_icon_empties_the_slot(j):
    j.click(*EJECT)
    j.check_golden("slots_empty", region=SLOTS)
    j.click(*PLAY, pause=0.2)
    time.sleep(1.0)
    j.check(silent(j, 1.0), "an ejected slot still plays")
    j.quit_through_exit_screen()


def step_the_other_colour_profile_shows_the_panel_too(j):
    j.write_preferences({"Color_Profile": 0})
    j.start(settle=4.0)
    j.click(*SAMPLER_BUTTON)
    search(j, "Beta")
    j.drag(FIRST_ROW, slot(SLOT_TITLE, 2))
    search(j, "")
    j.wait_until_still(2.0)
    j.check_golden("slot_2_loaded_pro", tolerance=J.TRACK_LIST_TOLERANCE)
    j.quit_through_exit_screen()


STEPS = [
    step_the_songs_join_the_library,
    step_with_help_on_the_sampler_button_explains_itself,
    step_the_sampler_button_opens_the_panel,
    step_a_track_dropped_on_a_slot_loads_there,
    step_the_slot_plays_into_the_output_the_mute_silences_it_and_option_click_stops_it,
    step_sync_all_lights_while_the_playing_slot_is_synced_and_off_ends_it,
    step_in_hold_mode_the_slot_sounds_only_while_held,
    step_the_eject_icon_empties_the_slot,
    step_the_other_colour_profile_shows_the_panel_too,
]


def main():
    return J.main("sampler", STEPS, golden=os.path.join(J.HERE, "golden", "sampler"))


if __name__ == "__main__":
    sys.exit(main())
