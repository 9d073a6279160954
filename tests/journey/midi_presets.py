#!/usr/bin/python3
"""The MIDI mapping presets on the setup screen, in the real program, with a MIDI controller plugged in.

A scripted controller (tests/midi/scripted_controller.py) is plugged in on a private JACK server; the
setup screen's MIDI page lists the presets; SAVE AS saves the controller's mapping under a name typed
into the list; after a restart (controller plugged in again) the page lists the preset by that name and
its file is still there; DELETE asks in a popup centred over the window, whose CANCEL keeps the file and
whose DELETE removes it. Uses the environment and helpers of journey.py, the JACK set-up of
midi_controller.py (with a server name of its own) and the controller of midi_learn.py; golden pictures
in golden/midi_presets.

Run: midi_presets.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as MC  # noqa: E402
import midi_learn as ML  # noqa: E402

# The journey's own JACK server (midi_learn's import named its own).
MC.SERVER = "nuvio-journey-presets-%d" % os.getpid()
MC.JACKD_OPTIONS = ["--no-realtime", "-t", "10000", "-n", MC.SERVER, "-d", "dummy", "-r", "48000", "-p", "4096", "-w",
                    "85333"]

SETUP_BUTTON = (849, 18)
MIDI_TAB = (390, 119)  # shown while a controller is connected, after AUDIO / REC
SAVE_AS = (420, 288)  # on the MIDI page, right of the preset list
PRESET_ROW = (105, 188)  # the first row of the preset list
DELETE = (417, 320)  # under SAVE AS
# The delete question pops up centred in the 1024x700 window.
QUESTION_DELETE = (467, 366)
QUESTION_CANCEL = (557, 366)
PRESET_NAME = "Booth Set"
PAGE = (28, 104, 968, 480)  # the tabs and the page below them


def preset_file(j):
    return os.path.join(j.library_folder(), "MIDI", PRESET_NAME + ".xml")


def open_midi_page(j):
    j.click(*SETUP_BUTTON)
    j.click(*MIDI_TAB)


def step_the_midi_page_shows_the_presets_with_a_controller_plugged_in(j):
    j.start()
    ML.plug_controller(j)
    open_midi_page(j)
    j.check_golden("midi_page", region=PAGE)


def step_save_as_keeps_the_mapping_under_a_typed_name(j):
    j.click(*SAVE_AS)
    j.key("ctrl+a", "BackSpace")
    j.type_text(PRESET_NAME)
    j.key("Return")
    j.wait_until(lambda: os.path.exists(preset_file(j)), "SAVE AS did not write %s" % preset_file(j))
    j.check_golden("midi_page_saved", region=PAGE)


def step_after_a_restart_the_preset_is_listed(j):
    j.key("Escape")
    j.controller.say("close")
    j.check(j.controller.read_until("closed"), "the controller did not close its ports")
    j.controller.say("quit")
    j.controller.stop()
    j.controller = None
    j.quit_through_exit_screen()
    j.check(os.path.exists(preset_file(j)), "the preset's file went at exit")
    j.start()
    ML.plug_controller(j)
    open_midi_page(j)
    j.check_golden("midi_page_saved", region=PAGE)


def step_delete_asks_in_a_popup_cancel_keeps_the_preset_delete_removes_it(j):
    j.click(*PRESET_ROW)
    j.click(*DELETE)
    j.screenshot("delete_question")
    j.click(*QUESTION_CANCEL)
    j.screenshot("delete_cancelled")
    j.check(os.path.exists(preset_file(j)), "CANCEL deleted the preset")
    j.click(*DELETE)
    j.click(*QUESTION_DELETE)
    j.wait_until(lambda: not os.path.exists(preset_file(j)), "DELETE left %s" % preset_file(j))
    j.key("Escape")
    j.quit_through_exit_screen()


STEPS = [
    step_the_midi_page_shows_the_presets_with_a_controller_plugged_in,
    step_save_as_keeps_the_mapping_under_a_typed_name,
    step_after_a_restart_the_preset_is_listed,
    step_delete_asks_in_a_popup_cancel_keeps_the_preset_delete_removes_it,
]

if __name__ == "__main__":
    sys.exit(J.main("midi_presets", STEPS, golden=os.path.join(J.HERE, "golden", "midi_presets"), prepare=MC.prepare))
