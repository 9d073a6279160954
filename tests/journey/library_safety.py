#!/usr/bin/python3
"""The library's files in the real program when things go wrong, driven through xdotool on a private
Xvfb server.

A title edited in the track list reaches the song database file while the program runs: killed with
SIGKILL right after, the next start has the edit. A library with songs gets its first backup at its
first quit. Later the song database file is damaged (one record's lengths flipped) while the weekly
backup is due: the quit with Y (the backup box ticked) keeps the last whole backup as it was, puts the
new one beside it, and leaves the damage report. Uses the environment and helpers of journey.py.

Run: library_safety.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

DATABASE = "database V2"
EDITED = "Alpha Killed"


def read_titles(path):
    """The song database file's songs as {file name: title}, read record by record as the program
    writes them (later records win, removals remove); None when a record is damaged."""
    with open(path, "rb") as f:
        data = f.read()
    songs = {}
    at = 0
    while at + 8 <= len(data):
        tag, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        payload = data[at + 8:at + 8 + length]
        if len(payload) != length:
            return None
        at += 8 + length
        if tag not in (b"otrk", b"ortk"):
            continue
        fields = {}
        inner = 0
        while inner + 8 <= length:
            name, size = payload[inner:inner + 4], struct.unpack(">I", payload[inner + 4:inner + 8])[0]
            if inner + 8 + size > length:
                return None
            fields[name] = payload[inner + 8:inner + 8 + size]
            inner += 8 + size
        if inner != length or b"pfil" not in fields:
            return None
        song = os.path.basename(fields[b"pfil"].decode("utf-16-be"))
        if tag == b"ortk":
            songs.pop(song, None)
        else:
            songs[song] = fields.get(b"tsng", b"").decode("utf-16-be")
    return songs


def database(j, folder=None):
    return os.path.join(folder or j.library_folder(), DATABASE)


def titles_now(j, folder=None):
    path = database(j, folder)
    return read_titles(path) if os.path.exists(path) else None


def step_the_songs_join_the_library(j):
    j.start()
    J.add_music_folder(j)
    wanted = {name: title for name, _, title, _ in J.SONGS}

    def all_songs():
        songs = titles_now(j) or {}
        return all(songs.get(name) == title for name, title in wanted.items())

    j.wait_until(all_songs, lambda _: "the library file does not hold the songs: %s" % titles_now(j))
    j.wait_until_still(2.0)
    j.click(*J.SONG_HEADER)


def step_an_edited_title_outlives_a_kill(j):
    J.search(j, "Alpha")
    j.click(*J.FIRST_ROW)
    j.double_click(*J.FIRST_SONG_CELL)
    j.key("ctrl+a")
    j.type_text(EDITED)
    j.key("Return", pause=0)
    # The edit is in the library file while the program runs: a kill now loses nothing.
    j.wait_until(lambda: (titles_now(j) or {}).get("Alpha Tone.mp3") == EDITED,
                 lambda _: "the edit did not reach the library file: %s" % titles_now(j))
    j.nuvio.kill()
    j.start()
    j.quit_through_exit_screen()
    songs = titles_now(j)
    j.check(songs and songs.get("Alpha Tone.mp3") == EDITED,
            "the start after the kill lost the edited title: %s" % songs)
    # Its first quit with songs backs the library up without being asked.
    j.check(titles_now(j, j.library_folder() + "Backup") == songs,
            "the first quit made no backup of the library: %s" % titles_now(j, j.library_folder() + "Backup"))


def step_a_damaged_library_keeps_its_last_whole_backup(j):
    backup = os.path.join(j.library_folder() + "Backup", DATABASE)
    with open(backup, "rb") as f:
        whole = f.read()
    whole_songs = read_titles(backup)
    j.check(whole_songs and all(name in whole_songs for name, _, _, _ in J.SONGS),
            "the backup does not hold the songs: %s" % whole_songs)
    # One record's length and a length in its body flipped, as a bad block does.
    with open(database(j), "rb") as f:
        data = bytearray(f.read())
    second = data.find(b"otrk", data.find(b"otrk") + 1)
    j.check(second > 0, "the library file has fewer than two song records")
    data[second + 6] ^= 0x40
    data[data.find(b"tsng", second) + 7] ^= 0x11
    with open(database(j), "wb") as f:
        f.write(data)
    # The weekly backup is due.
    week_ago = time.time() - 8 * 24 * 3600
    os.utime(j.library_folder() + "Backup", (week_ago, week_ago))

    for run in ("the start that finds the damage", "the start after it"):
        j.start()
        j.quit_through_exit_screen()
        with open(backup, "rb") as f:
            j.check(f.read() == whole, "%s: the quit replaced the last whole backup" % run)
        beside = titles_now(j, j.library_folder() + "BackupAfterDamage")
        j.check(beside is not None and len(beside) == len(whole_songs) - 1,
                "%s: no backup of the damaged read beside the whole one: %s" % (run, beside))
        report = os.path.join(j.library_folder(), "Damage report.txt")
        j.check(os.path.exists(report), "%s: the damage report is gone before the user saw it" % run)


STEPS = [
    step_the_songs_join_the_library,
    step_an_edited_title_outlives_a_kill,
    step_a_damaged_library_keeps_its_last_whole_backup,
]


if __name__ == "__main__":
    sys.exit(J.main("library safety", STEPS))
