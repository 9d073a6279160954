#!/usr/bin/python3
"""The smart-crate editor in the real program, driven through xdotool on a private Xvfb server.

"+ SMART CRATE" opens the rule editor; a rule row is added, its field chosen from the field menu
(artist), its value typed ("test": contains); Save makes "crate 1", whose track list then holds the
songs whose artist contains "test" (the songs of journey.py: Alpha and Gamma); EDIT RULES shows the
rule again and a changed value refills the crate; a second start in the other colour profile shows the
editor too. A saved crate is in its file at once: killed with SIGKILL, the next start has it. Uses the
environment and helpers of journey.py, golden pictures kept in golden/smart_crate.

Run: smart_crate.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

ADD_SMART_CRATE = (784, 480)
ADD_RULE = (252, 463)
ROW_1 = 255
FIELD_MENU = (300, ROW_1)
ARTIST_ITEM = (260, 305)  # the third item of the open field menu
VALUE_BOX = (630, ROW_1)
SAVE = (696, 497)
CANCEL = (776, 497)
CRATE_1 = J.NEW_CRATE  # the crate tree's row under "All..."
EDIT_RULES = (886, 480)


def expected_songs():
    """The query over the library the crate must answer: titles of the songs whose artist contains
    "test" in any case."""
    return sorted(title for _, _, title, artist in J.SONGS if "test" in artist.lower())


def step_the_songs_join_the_library(j):
    j.start()
    J.add_music_folder(j)
    j.wait_until_still(3.0)
    j.click(*J.SONG_HEADER)  # by title


def step_the_editor_opens_and_takes_a_rule(j):
    j.click(*ADD_SMART_CRATE)
    j.click(*ADD_RULE)
    j.click(*FIELD_MENU)
    j.click(*ARTIST_ITEM)
    j.click(*VALUE_BOX)
    j.type_text("test")
    j.check_golden("editor_artist_rule", tolerance=J.TRACK_LIST_TOLERANCE)


def step_save_makes_a_crate_that_holds_the_songs_the_rule_asks(j):
    j.check(expected_songs() == ["Alpha Tone", "Gamma Tone"], "the songs of journey.py changed: %s" % expected_songs())
    j.click(*SAVE)
    j.click(*CRATE_1)
    # The track list shows the crate: the two songs of "Test Artist" and none other; the closed editor
    # leaves nothing behind.
    j.check_golden("crate_1_filled", tolerance=J.TRACK_LIST_TOLERANCE, patience=20)


def rule_values(path):
    """The value texts of the rules in a smart crate file, in order; None when there is no whole file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    values = []
    at = 0
    while at + 8 <= len(data):
        tag, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            return None
        at += 8 + length
        inner = 0
        while tag == b"rurt" and inner + 8 <= length:
            name, size = body[inner:inner + 4], struct.unpack(">I", body[inner + 4:inner + 8])[0]
            if name == b"trpt":
                values.append(body[inner + 8:inner + 8 + size].decode("utf-16-be"))
            inner += 8 + size
    return values


def step_a_saved_smart_crate_outlives_a_kill(j):
    path = os.path.join(j.library_folder(), "SmartCrates", "crate 1.scrate")
    # Save wrote the crate's file while the program runs: a kill now loses nothing.
    j.wait_until(lambda: rule_values(path) == ["test"],
                 lambda _: "the saved smart crate did not reach its file: %s" % rule_values(path))
    j.nuvio.kill()
    j.start()
    j.click(*CRATE_1)
    j.check_golden("crate_1_filled", tolerance=J.TRACK_LIST_TOLERANCE, patience=20)


def step_edit_rules_shows_the_rule_and_a_changed_rule_refills_the_crate(j):
    j.click(*EDIT_RULES)  # crate 1 is selected
    j.check_golden("editor_loaded", tolerance=J.TRACK_LIST_TOLERANCE)
    j.click(*VALUE_BOX)
    for _ in "test":
        j.key("BackSpace", pause=0.2)
    j.type_text("other")
    j.click(*SAVE)
    # Now the song of "Other Artist" alone.
    j.check_golden("crate_1_edited", tolerance=J.TRACK_LIST_TOLERANCE, patience=20)
    j.click(*J.ALL_SONGS)
    j.quit_through_exit_screen()


def step_the_other_colour_profile_shows_the_editor_too(j):
    j.write_preferences({"Color_Profile": 0})
    j.start(settle=4.0)
    j.click(*ADD_SMART_CRATE)
    j.click(*ADD_RULE)
    j.click(*FIELD_MENU)
    j.click(*ARTIST_ITEM)
    j.click(*VALUE_BOX)
    j.type_text("test")
    j.check_golden("editor_artist_rule_pro", tolerance=J.TRACK_LIST_TOLERANCE)
    j.click(*CANCEL)
    j.quit_through_exit_screen()


STEPS = [
    step_the_songs_join_the_library,
    step_the_editor_opens_and_takes_a_rule,
    step_save_makes_a_crate_that_holds_the_songs_the_rule_asks,
    step_a_saved_smart_crate_outlives_a_kill,
    step_edit_rules_shows_the_rule_and_a_changed_rule_refills_the_crate,
    step_the_other_colour_profile_shows_the_editor_too,
]


def main():
    return J.main("smart_crate", STEPS, golden=os.path.join(J.HERE, "golden", "smart_crate"))


if __name__ == "__main__":
    sys.exit(main())
