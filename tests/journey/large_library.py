#!/usr/bin/python3
"""A library of 5,000 songs at start-up, in the real program on a private Xvfb server.

The test writes the library file itself (5,000 songs whose tags count as read, so nothing is read
from disk), starts the program, and checks what a DJ sees: the track list sorted by title from its
first song to its 5,000th, and a search that finds one song. At exit the file still holds every
song. Uses the environment and the helpers of journey.py (kept in golden/).

Run: large_library.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

SONG_COUNT = 5000
# The tool strip, the crate tree and the track list (the side panel right of them is left out).
LISTS = (J.LIBRARY[0], J.LIBRARY[1], 712, J.LIBRARY[3])
READER = os.path.join(J.HERE, "..", "library", "song_database_reader.py")


def field(tag, payload):
    return tag.encode("ascii") + struct.pack(">I", len(payload)) + payload


def text(tag, value):
    return field(tag, value.encode("utf-16-be"))


def write_library(folder, music):
    """The start-up drive's library file (root "/") with SONG_COUNT songs in the "Big" folder. Their
    files are there (empty) and count as analysed, so that no song shows as missing and nothing waits
    for the analysis."""
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(music, "Big"))
    records = [text("vrsn", "2.0/Vorlan Dravon Database")]
    for n in range(1, SONG_COUNT + 1):
        path = os.path.join(music, "Big", "Song %05d.mp3" % n)
        open(path, "wb").close()
        payload = (text("ttyp", "mp3") + text("pfil", path.lstrip("/")) + text("tsng", "Song %05d" % n)
                   + text("tart", "Crowd %02d" % (n % 40)) + field("bhrt", b"\x01") + field("bovc", b"\x01"))
        records.append(field("otrk", payload))
    with open(os.path.join(folder, "database V2"), "wb") as out:
        out.write(b"".join(records))


def songs_in_file(path):
    lines = J.run("/usr/bin/python3", READER, path).stdout.splitlines()
    return len(lines) - 2  # the version line and the folder count


def step_the_track_list_shows_every_song_of_a_large_library(j):
    write_library(j.library_folder(), j.music)
    j.start()
    j.click(*J.SONG_HEADER)  # by title
    j.check_golden("large_library_first_rows", region=LISTS, tolerance=J.TRACK_LIST_TOLERANCE, patience=15)
    j.click(*J.FIRST_ROW)
    j.key("End")
    j.check_golden("large_library_last_rows", region=LISTS, tolerance=J.TRACK_LIST_TOLERANCE)


def step_a_search_finds_one_song_of_them(j):
    J.search(j, "Song 04321")
    j.check_golden("large_library_search", region=LISTS, tolerance=J.TRACK_LIST_TOLERANCE)
    J.search(j, "")


def step_the_library_file_keeps_every_song_at_exit(j):
    j.quit_through_exit_screen()
    count = songs_in_file(os.path.join(j.library_folder(), "database V2"))
    j.check(count == SONG_COUNT, "the library file holds %d songs after exit, not %d" % (count, SONG_COUNT))


STEPS = [
    step_the_track_list_shows_every_song_of_a_large_library,
    step_a_search_finds_one_song_of_them,
    step_the_library_file_keeps_every_song_at_exit,
]


def main():
    return J.main("large library", STEPS)


if __name__ == "__main__":
    sys.exit(main())
