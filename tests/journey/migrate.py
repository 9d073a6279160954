#!/usr/bin/python3
"""Library migration in the real program, driven through xdotool on a private Xvfb server.

A crate of two songs is selected and MIGRATE pressed: the desktop's folder panel (zenity) asks where to;
the folder picked there is taken, the space checked, and the Copy / Move / Cancel question shown over
the window. Copy puts the crate's files into "<folder>/crate 1", and the crate then lists each copy
beside its original; a second start in the other colour profile shows the question too, and Cancel
there copies nothing more; while deck A plays, the folder panel waits on its own thread (the music goes
on) and Escape there cancels it: nothing is copied, the program's window has the keyboard again and
MIGRATE opens the panel again. Uses the environment and helpers of journey.py, golden pictures kept in
golden/migrate.

Run: migrate.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

MIGRATE = (966, 480)
POPUP = (362, 295, 300, 110)  # the question, centred in the 1024 x 700 window
COPY = (397 + 35, 342)
CANCEL = (592 - 35, 342)
EJECT_A = (210, 265)
CRATE_SONGS = ("Alpha Tone.mp3", "Gamma Tone.mp3")
# In the folder panel, made 800 x 500 at the top left of the screen.
PANEL_HOME = (57, 59)
PANEL_USB_ROW = (200, 106)
PANEL_OK = (750, 476)


def destination(j):
    """The folder chosen in the panel: "usb" in the home folder, the row under "Music" there."""
    return os.path.join(j.home, "usb")


def panel_windows():
    return J.run("xdotool", "search", "--onlyvisible", "--class", "zenity", check=False).stdout.split()


def choose_destination(j):
    """Picks the destination folder in the folder panel that MIGRATE opened: the panel is made small
    enough to show its buttons on the screen (there is no window manager), then Home, the "usb" row and
    OK are clicked."""
    window = j.wait_until(panel_windows, "the folder panel did not open", patience=20)[-1]
    time.sleep(1.0)
    J.run("xdotool", "windowsize", window, "800", "500")
    time.sleep(1.0)
    for x, y in (PANEL_HOME, PANEL_USB_ROW, PANEL_OK):
        J.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
        time.sleep(1.0)
    j.wait_until(lambda: not panel_windows(), "the folder panel did not close", patience=20)


def step_the_songs_join_the_library_and_a_crate(j):
    os.makedirs(destination(j))
    j.start()
    J.add_music_folder(j)
    j.wait_until_still(3.0)
    j.click(*J.SONG_HEADER)  # by title
    j.click(*J.ADD_CRATE_BUTTON)
    for title in ("Alpha", "Gamma"):
        J.search(j, title)
        j.drag(J.FIRST_ROW, J.NEW_CRATE)
    J.search(j, "")


def step_migrate_asks_for_a_folder_then_copy_or_move(j):
    j.click(*J.NEW_CRATE)
    j.click(*MIGRATE)
    choose_destination(j)
    j.check_golden("question", region=POPUP)


def step_copy_puts_the_files_there_and_the_crate_lists_both(j):
    j.click(*COPY)
    folder = os.path.join(destination(j), "crate 1")
    j.wait_until(lambda: all(os.path.isfile(os.path.join(folder, name)) for name in CRATE_SONGS),
                 lambda _: "copied: %s" % (os.listdir(folder) if os.path.isdir(folder) else "nothing"), patience=30)
    for name in CRATE_SONGS:
        j.check(os.path.isfile(os.path.join(j.music, name)), "the original %s stays" % name)
    j.click(*J.ALL_SONGS)
    j.click(*J.NEW_CRATE)
    # The whole window: the closed question leaves nothing behind.
    j.check_golden("crate_after_copy", tolerance=J.TRACK_LIST_TOLERANCE, patience=20)
    j.click(*J.ALL_SONGS)
    j.quit_through_exit_screen()


def step_the_other_colour_profile_shows_the_question_and_cancel_copies_nothing(j):
    j.write_preferences({"Color_Profile": 0})
    copied = sorted(os.listdir(os.path.join(destination(j), "crate 1")))
    j.start(settle=4.0)
    j.click(*J.NEW_CRATE)
    j.click(*MIGRATE)
    choose_destination(j)
    j.check_golden("question_pro", region=POPUP)
    j.click(*CANCEL)
    j.wait_until_still(1.0)
    now = sorted(os.listdir(os.path.join(destination(j), "crate 1")))
    j.check(now == copied, "Cancel changed the copies: %s" % now)
    j.click(*J.ALL_SONGS)
    j.quit_through_exit_screen()


def panel_processes(j, ended_too=False):
    """The panels the program shows now: its child processes named zenity that have not ended (with
    `ended_too`, also those that ended and that the program has not yet waited for)."""
    parent = str(j.nuvio.process.pid)
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                text = stat.read()
        except OSError:
            continue
        command = text[text.index("(") + 1:text.rindex(")")]
        state, ppid = text[text.rindex(")") + 2:].split()[:2]
        if command == "zenity" and ppid == parent and (ended_too or state != "Z"):
            found.append(int(name))
    return found


def wait_for_the_panel(j):
    """Waits until the folder panel is on the screen: its process started, then its window mapped.
    Returns: the panel's process id and window."""
    pid = j.wait_until(lambda: panel_processes(j), "the folder panel did not open")[0]
    try:
        windows = J.run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid),
                        timeout=J.PATIENCE).stdout.split()
    except subprocess.TimeoutExpired:
        raise J.Failure("the folder panel (process %d) showed no window within %d s" % (pid, J.PATIENCE))
    return pid, windows[-1]


def cancel_the_panel(j, panel):
    """Escape in the folder panel (the dialog's own cancel); waits until its process has ended.
    There is no window manager to give the new panel the keyboard: the test gives it, and types
    Escape only once the server says the panel has it (a key typed before that goes to the program's
    window under the pointer, where Escape asks to quit)."""
    pid, window = panel
    try:
        J.run("xdotool", "windowfocus", "--sync", window, timeout=J.PATIENCE)
    except subprocess.TimeoutExpired:
        raise J.Failure("the folder panel did not take the keyboard within %d s" % J.PATIENCE)
    focus = J.run("xdotool", "getwindowfocus", "-f").stdout.strip()
    j.check(focus == window, "the keyboard is at window %s, not at the folder panel %s" % (focus, window))
    J.run("xdotool", "key", "Escape")  # typed at the window that has the keyboard
    # Closed once the program has seen its panel end: then MIGRATE may open a new one.
    j.wait_until(lambda: pid not in panel_processes(j, ended_too=True), "Escape did not close the folder panel")


def step_a_cancelled_folder_panel_leaves_everything_while_deck_a_plays(j):
    def kept():
        return sorted(os.path.relpath(os.path.join(folder, name), destination(j))
                      for folder, _, names in os.walk(destination(j)) for name in names)

    copied = kept()
    j.start(settle=4.0)
    J.search(j, "Gamma")
    j.click(*J.FIRST_ROW)
    j.key("shift+Left")
    J.search(j, "")
    j.click(*J.NEW_CRATE)
    j.click(*J.PLAY["A"], pause=0.2)
    j.wait_until(lambda: J.heard(j, J.TONES["Gamma"]), "deck A is not heard before the panel opens")
    j.click(*MIGRATE, pause=0)
    panel = wait_for_the_panel(j)
    # The panel waits for the user on its own thread: the output goes on meanwhile, deck A's song in it
    # (the song is 12 s long: the first second after the panel showed is measured).
    opened_at = len(j.audio())
    j.wait_until(lambda: len(j.audio()) > opened_at + J.SAMPLE_RATE,
                 "the output stopped while the folder panel was open")
    tone, level = J.dominant_tone(j.audio()[opened_at:opened_at + J.SAMPLE_RATE])
    j.check(abs(tone - J.TONES["Gamma"]) < 10 and level > 0.01,
            "deck A was not heard while the folder panel was open: %.0f Hz at RMS %.4f" % (tone, level))
    j.check(panel[0] in panel_processes(j), "the folder panel closed by itself")
    cancel_the_panel(j, panel)
    # Cancelled: nothing copied and no question over the window: MIGRATE opens the panel again (a modal
    # question would take the click).
    j.check(kept() == copied, "the cancelled panel changed the destination: %s" % kept())
    j.click(*MIGRATE, pause=0)
    cancel_the_panel(j, wait_for_the_panel(j))
    j.click(*J.ALL_SONGS)
    # The keyboard is the program's again: once deck A's song has ended and the deck is emptied (its
    # lamps rest, so that the exit screen is what changes the window), Control-Q shows the exit screen
    # and Y quits.
    j.wait_until(lambda: not J.heard(j, J.TONES["Gamma"]), "deck A's song did not end")
    j.click(*EJECT_A)
    j.wait_until_still(1.0)
    j.quit_through_exit_screen()


STEPS = [
    step_the_songs_join_the_library_and_a_crate,
    step_migrate_asks_for_a_folder_then_copy_or_move,
    step_copy_puts_the_files_there_and_the_crate_lists_both,
    step_the_other_colour_profile_shows_the_question_and_cancel_copies_nothing,
    step_a_cancelled_folder_panel_leaves_everything_while_deck_a_plays,
]


def main():
    return J.main("migrate", STEPS, golden=os.path.join(J.HERE, "golden", "migrate"))


if __name__ == "__main__":
    sys.exit(main())
