#!/usr/bin/python3
"""MIDI learn in the real program, on a private Xvfb and a private JACK server.

A scripted controller (tests/midi/scripted_controller.py) is plugged in; the MIDI LEARN button in the
title strip turns learn mode on; the pointer over a knob shows its box ("Unassigned to MIDI input"); a
click arms it and the controller's knob, turned, is learned: the box says so, the knob follows the
controller, and the saved AUTO_SAVE mapping holds the assignment (Escape before that cancels). A
button is learned the same way from a controller button: one press of MIDI LEARN ends learn mode, and
the controller button then does what the screen button does, the second time too. A second start in
the other colour profile loads the learned mapping again, and, once it is removed from the screen,
shows the boxes there too. Uses the environment and helpers of journey.py and the
JACK set-up of midi_controller.py (with a server name of its own); golden pictures in golden/midi_learn.

Run: midi_learn.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as MC  # noqa: E402

# The journey's own JACK server, named after the journey's process like midi_controller.py's: a fixed
# name is "already active" while another run of this journey (another build tree, another user of the
# machine) or a server that did not end cleanly holds it.
MC.SERVER = "nuvio-journey-learn-%d" % os.getpid()
MC.JACKD_OPTIONS = ["--no-realtime", "-t", "10000", "-n", MC.SERVER, "-d", "dummy", "-r", "48000", "-p", "4096", "-w",
                    "85333"]

ASSIGN_BUTTON = (743, 18)  # "MIDI LEARN" in the title strip
ASSIGN_BUTTON_AREA = (708, 10, 70, 16)
KNOB = (386, 240)  # the widget learned: channel A's top knob in the mixer
KNOB_CC = "b2 15"  # the controller's knob: control change 21 on channel 3
# The widget learned as a button: the library's FILES tab, which shows the file browser (with the
# controller's screen set-up the library panel sits lower than in journey.py).
FILES_BUTTON = (109, 514)
LIBRARY = (8, 500, 1008, 160)
FILES_BUTTON_EDGE = (FILES_BUTTON[0] - 18, FILES_BUTTON[1] - 7, 3, 14)  # its background, left of the text
# The controller's button: a press sends a note on and a control change (22 on channel 3), a release
# the same with 0.
BUTTON_MESSAGES = ("92 16", "b2 16")
OVERLAY = (0, 0, 1024, 700)  # the region of the golden pictures


def auto_save(j):
    path = os.path.join(j.library_folder(), "MIDI", "AUTO_SAVE.xml")
    if not os.path.exists(path):
        return None
    with open(path) as text:
        return text.read()


def learned_control(j, number=21):
    """The attributes of the AUTO_SAVE element of the control `number` on channel 3 (the learned knob's
    unless told), or None."""
    text = auto_save(j)
    if not text:
        return None
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return None
    for control in root.iter("Control"):
        if control.get("channel") == "3" and control.get("control") == str(number):
            return control.attrib
    return None


def plug_controller(j):
    errors = open(os.path.join(j.folder, "controller-%d.txt" % j.starts), "w")
    j.controller = MC.Controller(dict(os.environ), errors)
    j.check(j.controller.read_until("ready"), "python3-rtmidi's controller did not open its ports")
    j.check(j.controller.read_until("in " + MC.STARTUP_SYSEX),
            "the program did not take the controller; it received: %r" % j.controller.received)
    j.wait_until_still(1.0)


def button_lit(j):
    shot = j.screenshot("assign_button", ASSIGN_BUTTON_AREA)
    return float(J.run("identify", "-format", "%[fx:mean]", shot).stdout or 0) > 0.35


def files_lit(j):
    """Whether the FILES tab is on: its background is the blue of a lit tab, not the grey of an unlit one."""
    shot = j.screenshot("files_button", FILES_BUTTON_EDGE)
    blue, red = (float(v) for v in J.run("identify", "-format", "%[fx:mean.b] %[fx:mean.r]", shot).stdout.split())
    return blue - red > 0.3


def learn_mode_on(j):
    """Presses MIDI LEARN until it lights: it is enabled only once the program runs in the controller's
    mode, which follows the start-up message by a moment that grows with the machine's load."""
    def pressed():
        if not button_lit(j):
            j.click(*ASSIGN_BUTTON, pause=1.0)
        return button_lit(j)

    j.wait_until(pressed, "MIDI LEARN did not light when pressed with the controller plugged in")


def hover(j, point):
    J.run("xdotool", "mousemove", "--window", j.nuvio.window, str(point[0]), str(point[1]))
    time.sleep(0.6)


def knob_follows_controller(j, when):
    """The learned controller knob, turned from one end to the other, turns the knob on the screen."""
    hover(j, (KNOB[0] + 200, KNOB[1]))
    area = (KNOB[0] - 20, KNOB[1] - 20, 40, 40)

    def knob():
        # The pixels' signature: the file's bytes hold the time it was written, which differs between
        # two pictures of a knob at rest taken in different seconds.
        return J.run("identify", "-format", "%#", j.screenshot("knob", area)).stdout

    last = [None]

    def at_rest():  # two pictures in a row alike: the first turn is drawn
        now, before = knob(), last[0]
        last[0] = now
        return now == before

    j.controller.say("send %s 00" % KNOB_CC)
    j.wait_until(at_rest, "the knob does not come to rest")
    j.controller.say("send %s 7f" % KNOB_CC)
    j.wait_until(lambda: knob() != last[0], "%s, the controller's knob does not turn the knob it was learned to" % when)


def step_a_controller_is_plugged_in(j):
    j.start()
    plug_controller(j)


def step_learn_mode_shows_the_box_of_the_control_under_the_pointer(j):
    learn_mode_on(j)
    hover(j, KNOB)
    j.check_golden("knob_unassigned", region=OVERLAY)


def learn_knob(j):
    """Clicks the knob and turns the controller's knob; waits until AUTO_SAVE holds it."""
    if os.path.exists(os.path.join(j.library_folder(), "MIDI", "AUTO_SAVE.xml")):
        os.remove(os.path.join(j.library_folder(), "MIDI", "AUTO_SAVE.xml"))
    j.click(*KNOB)
    j.controller.say("send %s 20" % KNOB_CC)
    j.controller.say("send %s 21" % KNOB_CC)
    control = j.wait_until(lambda: learned_control(j),
                           lambda _: "AUTO_SAVE does not hold the knob after it was turned: %r" % auto_save(j))
    j.check(control.get("event_type") == "Control Change" and control.get("name") == "Trim Knob A",
            "the learned knob is saved as %r" % control)


def step_a_click_arms_and_the_controllers_knob_is_learned_and_saved(j):
    j.click(*KNOB)
    j.check_golden("knob_armed", region=OVERLAY)
    j.key("Escape")  # cancelled: nothing is learned
    j.check(not os.path.exists(os.path.join(j.library_folder(), "MIDI", "AUTO_SAVE.xml")),
            "AUTO_SAVE was written without a learned control")
    learn_knob(j)
    j.check_golden("knob_assigned", region=OVERLAY)
    j.click(*ASSIGN_BUTTON)  # learn mode off: the controller plays again
    knob_follows_controller(j, "once learned")


def press_controller_button(j):
    for message in BUTTON_MESSAGES:
        j.controller.say("send %s 7f" % message)
    for message in BUTTON_MESSAGES:
        j.controller.say("send %s 00" % message)


def step_a_learned_button_does_what_its_label_says(j):
    learn_mode_on(j)
    hover(j, FILES_BUTTON)
    j.click(*FILES_BUTTON)  # armed; in learn mode the click does not press it
    press_controller_button(j)
    control = j.wait_until(lambda: learned_control(j, 22),
                           lambda _: "AUTO_SAVE does not hold the button after it was pressed: %r" % auto_save(j))
    j.check(control.get("event_type") == "Control Change" and control.get("name") == "Import Button",
            "the learned button is saved as %r" % control)
    # One press of MIDI LEARN ends learn mode, with the pointer coming straight from the learned button.
    j.click(*ASSIGN_BUTTON)
    j.wait_until(lambda: not button_lit(j), "one press of MIDI LEARN did not end learn mode")
    j.check(not files_lit(j), "FILES is lit before the controller's button was pressed")
    press_controller_button(j)
    j.wait_until(lambda: files_lit(j),
                 "the learned controller button did not turn FILES on")
    j.check_golden("files_by_controller", region=LIBRARY, tolerance=J.TRACK_LIST_TOLERANCE)
    # The second press turns it off again: the track list is back.
    press_controller_button(j)
    j.wait_until(lambda: not files_lit(j),
                 "the learned controller button did not turn FILES off the second time")


def step_the_other_colour_profile_shows_the_boxes_too(j):
    j.controller.say("close")
    j.check(j.controller.read_until("closed"), "the controller did not close its ports")
    j.controller.say("quit")
    j.controller.stop()
    j.controller = None
    j.quit_through_exit_screen()
    j.write_preferences({"Color_Profile": 0})
    j.start()
    plug_controller(j)
    # The knob learned before the restart came back with the controller.
    log = os.path.join(j.library_folder(), "MIDI.log")
    j.wait_until(lambda: os.path.exists(log) and "AUTO_SAVE.xml was loaded for" in open(log).read(),
                 "the learned mapping was not loaded at the second start")
    knob_follows_controller(j, "after a restart")
    learn_mode_on(j)
    # Removed from the screen (armed, then Return), it is unassigned again.
    j.click(*KNOB)
    j.key("Return")
    j.wait_until(lambda: learned_control(j) is None, "Return did not remove the restored assignment")
    hover(j, (KNOB[0] + 200, KNOB[1]))
    hover(j, KNOB)
    j.check_golden("knob_unassigned_pro", region=OVERLAY)
    learn_knob(j)
    j.check_golden("knob_assigned_pro", region=OVERLAY)
    j.click(*ASSIGN_BUTTON)
    j.quit_through_exit_screen()


STEPS = [
    step_a_controller_is_plugged_in,
    step_learn_mode_shows_the_box_of_the_control_under_the_pointer,
    step_a_click_arms_and_the_controllers_knob_is_learned_and_saved,
    step_a_learned_button_does_what_its_label_says,
    step_the_other_colour_profile_shows_the_boxes_too,
]

if __name__ == "__main__":
    sys.exit(J.main("midi_learn", STEPS, golden=os.path.join(J.HERE, "golden", "midi_learn"), prepare=MC.prepare))
