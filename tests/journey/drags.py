#!/usr/bin/python3
"""Drag and drop in the real program, driven through xdotool on a private Xvfb server.

Another program (xdnd_file_source, a small window of its own) drags files over the X drag-and-drop
protocol onto the track list, the crate tree's "All..." row and a crate's row; a track is dragged
inside the program from the track list onto a crate and onto deck A, and from deck A's title onto deck
B. The checks are what a DJ would see and hear: the songs in the library and the crate (also after a
restart), the refusal of a file that is no song in the status bar, and decks A and B playing the
dragged song's tone. Uses the environment
and the helpers of journey.py (Xvfb, the songs, the captured audio, golden pictures, kept in
golden/drags).

Run: drags.py --nuvio PATH --source PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

SOURCE_TITLE = "^nuvio test file source$"
SOURCE_AT = (940, 560)  # where the other program's window opens (over the right end of the track list)
TRACK_LIST = (600, 620)
ALL_ROW = J.ALL_SONGS
CRATE_ROW = J.NEW_CRATE
FIRST_ROW = J.FIRST_ROW
DECK_A = (160, 244)  # the title area of deck A's panel
DECK_A_TITLE = (116, 188)  # the loaded song's title on deck A's panel
DECK_B_TITLE = (758, 188)
START_UP_STATUS = (0, 672, 400, 28)  # the left of the status text: the start-up analysis's last word


class Lines:
    """The lines another program prints, read as they come. (A select() on the pipe followed by a buffered
    readline is not enough: lines that arrive together are read into the buffer at once, and select()
    does not see the ones left there.)"""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buffer = b""
        self.ended = False

    def next(self, patience=None):
        """The next line, waiting up to `patience` seconds (the tests' patience unless given); "" when none
        came."""
        end = time.time() + (patience or J.PATIENCE)
        while b"\n" not in self.buffer and not self.ended:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, end - time.time()))
            if not ready:
                return ""
            chunk = os.read(self.fd, 4096)
            self.ended = not chunk
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode(errors="replace").strip()


def drop_from_another_program(j, paths, target):
    """Another program's window offers `paths`; the pointer presses in it, carries the drag to `target`
    and lets go. Returns how the other program saw the drag end ("dropped": the program took it).
    Every step waits for an answer: the other program's lines (its window is open, the pointer is in it,
    its drag holds the pointer, how the drag ended), or the X server's for the pointer's moves
    (xdotool --sync); the drag itself waits for the program's answer to its last position."""
    env = dict(j.env(), ASAN_OPTIONS="detect_leaks=0")
    errors = open(os.path.join(j.folder, "source-errors.txt"), "a")
    source = subprocess.Popen([j.source, str(SOURCE_AT[0]), str(SOURCE_AT[1])] + list(paths), env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
    lines = Lines(source.stdout)
    try:
        said = lines.next()
        j.check(said.startswith("ready ") and said.split()[1] != "0",
                "the other program's window did not open: it said %r" % said)
        window = said.split()[1]
        # The pointer goes into the other program's window (a new window is on top; raised anyway), and
        # the press comes once that program has seen the pointer come in.
        start = (SOURCE_AT[0] + 30, SOURCE_AT[1] + 30)
        J.run("xdotool", "windowraise", window)
        J.run("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]))
        said = lines.next()
        j.check(said == "pointer in", "the other program did not see the pointer come into its window: it said %r"
                % said)
        J.run("xdotool", "mousedown", "1")
        # The pointer moves once the other program's drag holds it.
        said = lines.next()
        j.check(said == "dragging", "the other program did not start its drag: it said %r" % said)
        for step in range(1, 11):
            x = start[0] + (target[0] - start[0]) * step // 10
            y = start[1] + (target[1] - start[1]) * step // 10
            J.run("xdotool", "mousemove", "--sync", str(x), str(y))
        J.run("xdotool", "mouseup", "1")
        ended = lines.next(2 * J.PATIENCE)
        source.wait(timeout=J.PATIENCE)
        return ended
    finally:
        if source.poll() is None:
            source.kill()
            source.wait()
        source.stdout.close()
        errors.close()


def step_a_file_that_is_no_song_is_refused_by_name(j):
    j.start()
    # The start-up analysis says when it has ended; a refusal shown before that would be overwritten.
    j.check_golden("start_up_analysis_ended", region=START_UP_STATUS)
    j.notes = os.path.join(j.music, "notes.txt")
    with open(j.notes, "w") as out:
        out.write("set list for Friday\n")
    drop_from_another_program(j, [j.notes], TRACK_LIST)
    j.check_golden("drop_refused_file", region=J.STATUS_TEXT, patience=4, settle=0.5)


def step_songs_dropped_from_another_program_join_the_library(j):
    # Two songs and the file that is no song again: the songs are added (and analysed), the other not.
    ended = drop_from_another_program(j, [j.songs["Alpha Tone.mp3"], j.songs["Beta Tone.wav"], j.notes], TRACK_LIST)
    j.check(ended == "dropped", "the program did not take the dropped files: the drag ended %r" % ended)
    j.check_golden("drop_two_songs", region=J.LIBRARY, tolerance=J.TRACK_LIST_TOLERANCE, patience=J.PATIENCE, settle=30)


def step_a_song_dropped_on_the_all_row_joins_the_library(j):
    ended = drop_from_another_program(j, [j.songs["Gamma Tone.mp3"]], ALL_ROW)
    j.check(ended == "dropped", "the program did not take the file dropped on All...: the drag ended %r" % ended)
    j.click(*J.SONG_HEADER)  # by title
    j.check_golden("drop_on_all_row", region=J.LIBRARY, tolerance=J.TRACK_LIST_TOLERANCE, patience=J.PATIENCE,
                   settle=30)


def step_a_track_dragged_onto_a_crate_joins_it(j):
    j.click(*J.ADD_CRATE_BUTTON)
    J.search(j, "Beta")
    j.drag(FIRST_ROW, CRATE_ROW)
    J.search(j, "")


def step_a_song_dropped_from_another_program_on_the_crate_joins_it(j):
    # Only a drop where the pointer let go puts the song into the crate (the track list shows All...).
    delta = os.path.join(j.music, "Delta Tone.wav")
    J.run("sox", "-n", "-r", str(J.SAMPLE_RATE), "-c", "2", "-b", "16", delta, "synth", "12", "sine", "770", "gain",
          "-9")
    ended = drop_from_another_program(j, [delta], CRATE_ROW)
    j.check(ended == "dropped", "the program did not take the file dropped on the crate: the drag ended %r" % ended)
    j.click(*CRATE_ROW)
    j.check_golden("crate_with_dragged_and_dropped_songs", region=J.LIBRARY, tolerance=J.TRACK_LIST_TOLERANCE,
                   patience=J.PATIENCE, settle=30)
    j.click(*ALL_ROW)


def step_a_track_dragged_onto_deck_a_plays_there(j):
    J.search(j, "Gamma")
    j.drag(FIRST_ROW, DECK_A)
    J.search(j, "")
    j.wait_until_still(1.0)  # the song is loaded and drawn on deck A
    j.click(*J.PLAY["A"], pause=0.2)
    j.wait_until(lambda: J.heard(j, J.TONES["Gamma"], 0.5),
                 lambda _: "deck A does not play the song dragged onto it: %.0f Hz at RMS %.4f (Gamma is %d Hz)"
                 % (J.dominant_tone(j.audio()[-J.SAMPLE_RATE // 2:]) + (J.TONES["Gamma"],)))
    j.click(*J.PLAY["A"])


def step_deck_a_song_dragged_from_its_title_onto_deck_b_plays_there(j):
    j.drag(DECK_A_TITLE, DECK_B_TITLE)
    j.wait_until_still(1.0)  # the song is loaded and drawn on deck B
    j.click(*J.PLAY["B"], pause=0.2)
    j.wait_until(lambda: J.heard(j, J.TONES["Gamma"], 0.5),
                 lambda _: "deck B does not play the song dragged from deck A's title: %.0f Hz at RMS %.4f (Gamma "
                 "is %d Hz)" % (J.dominant_tone(j.audio()[-J.SAMPLE_RATE // 2:]) + (J.TONES["Gamma"],)))
    j.click(*J.PLAY["B"])
    j.quit_through_exit_screen()


def songs_named_in(path):
    """The test songs whose names a library file holds (its paths are UTF-16)."""
    with open(path, "rb") as data:
        body = data.read()
    return sorted(name for name in ("Alpha Tone", "Beta Tone", "Gamma Tone", "Delta Tone", "notes.txt")
                  if name.encode("utf-16-be") in body)


def check_library_files(j, when):
    folder = j.library_folder()
    songs = songs_named_in(os.path.join(folder, "database V2"))
    j.check(songs == ["Alpha Tone", "Beta Tone", "Delta Tone", "Gamma Tone"],
            "the library file %s holds %s" % (when, songs))
    crate = songs_named_in(os.path.join(folder, "Subcrates", "crate 1.crate"))
    j.check(crate == ["Beta Tone", "Delta Tone"], "the crate's file %s holds %s" % (when, crate))


def step_a_second_start_keeps_the_dropped_songs_and_the_crate(j):
    check_library_files(j, "after the first run")
    j.start(settle=4.0)  # the library is read before a click on its rows counts
    j.click(*CRATE_ROW)
    j.check_golden("crate_with_dragged_and_dropped_songs", region=J.LIBRARY, tolerance=J.TRACK_LIST_TOLERANCE)
    j.click(*ALL_ROW)
    j.quit_through_exit_screen()
    check_library_files(j, "after the second run")


STEPS = [
    step_a_file_that_is_no_song_is_refused_by_name,
    step_songs_dropped_from_another_program_join_the_library,
    step_a_song_dropped_on_the_all_row_joins_the_library,
    step_a_track_dragged_onto_a_crate_joins_it,
    step_a_song_dropped_from_another_program_on_the_crate_joins_it,
    step_a_track_dragged_onto_deck_a_plays_there,
    step_deck_a_song_dragged_from_its_title_onto_deck_b_plays_there,
    step_a_second_start_keeps_the_dropped_songs_and_the_crate,
]


def main():
    def prepare(journey, args):
        journey.source = os.path.abspath(args.source)

    return J.main("drags", STEPS, golden=os.path.join(J.HERE, "golden", "drags"),
                  extra=[("--source", "the xdnd_file_source helper")], prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
