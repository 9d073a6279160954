#!/usr/bin/python3
"""A newcomer's first hour with the real program, driven through xdotool on a private Xvfb server.

A fresh home with a folder of three songs: "Rise" (artist "Journey Band"; a tone that climbs 20 Hz a
second, so the pitch heard tells where in the song the deck plays, over clicks at 120 BPM), "Steady"
("Other Band"; 440 Hz over clicks at 125 BPM) and "Tourney" ("Tourney Club"). The newcomer adds the
folder to the library, loads Rise on deck A and Steady on deck B, plays both and syncs deck B (its tone
drops by 120/125); sets cue point 1 on deck A and jumps back to it; opens REC, starts a take with the
REC button, stops it with the same button and saves it as "First Take"; makes a smart crate whose rule
is "artist contains Journey", typing the word while deck B plays (the box gets every letter, Shift+J
does not reach deck B's CENSOR: "ourney" would also take Tourney); turns the computer output level
down on the setup page, where it says it is kept between runs; and quits.

Before the quit the history lists both plays (its CSV export). The second start shows what was made:
the library with the saved take under its name and with its sound unchanged, the smart crate with its
song and its rule, the knob where it was left and the output as quiet as it was, and cue point 1 of Rise
on its row and where it was set (the pitch heard after the cue button), and the history with the plays
of the first run.
Everything is checked on the screen (pictures of the first run compared with the second), on the
captured output and in the files the program writes. Uses the environment and helpers of journey.py.

Run: newcomer.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import csv
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

RATE = J.SAMPLE_RATE
SECONDS = 150
RISE_START, RISE_SLOPE = 800.0, 20.0  # Hz, Hz per second
RISE_BAND = (760.0, RISE_START + RISE_SLOPE * SECONDS + 40)
RISE_BPM, STEADY_BPM, STEADY_TONE = 120.0, 125.0, 440.0
STEADY_BAND = (380.0, 480.0)
SONGS = (("Rise.mp3", "Rise", "Journey Band", RISE_BPM, SECONDS,
          ["sine", "%d:%d" % (RISE_START, RISE_START + RISE_SLOPE * SECONDS)]),
         ("Steady.mp3", "Steady", "Other Band", STEADY_BPM, SECONDS, ["sine", str(int(STEADY_TONE))]),
         ("Tourney.mp3", "Tourney", "Tourney Club", 128.0, 20, ["sine", "330"]))
TAKE_NAME = "First Take"
RULE_WORD = "Journey"

# Where things are on the 1024 x 700 screen (REC closed; the open REC panel lifts the decks).
REC_LIFT = 18
PLAY = J.PLAY
SYNC_B = (813, 298)
CENSOR_B = (893, 289, 58, 20)
CUE_1_SET_A = (139, 326)  # the "+" of deck A's cue row 1
CUE_1_A = (49, 326)  # its cue button
CUE_ROW_1_A = (24, 317, 126, 19)  # number, cue button, swatch, time, add/delete
REC_PANEL_BUTTON = (115, 18)
RECORD = (42, 448)
NAME_BOX = (580, 448)
ADD_SMART_CRATE = (784, 480)
ADD_RULE = (252, 463)
FIELD_MENU = (300, 257)
ARTIST_ITEM = (254, 307)
VALUE_BOX = (630, 257)
RULE_ROW = (220, 247, 500, 21)  # field, operator and value of the first rule
EDITOR_SAVE = (696, 495)
EDITOR_CANCEL = (776, 495)
EDIT_RULES = (886, 480)
AUDIO_TAB = (304, 119)
OUTPUT_KNOB = (498, 296)
OUTPUT_KNOB_AREA = (484, 282, 28, 28)
HISTORY_BUTTON = (170, 480)
SESSION_ROW = (420, 545)
FORMAT_MENU = (852, 480)
CSV_ITEM = (852, 480 + 22 + 17 - 4)
EXPORT = (944, 480)
# The crate tree's rows and the track list's song column (rows 18 px apart from y 518).
TREE_ROW = {"All": (50, 508), "Recorded": (60, 527), "crate 1": (60, 545)}
SONG_COLUMN = (250, 518, 150, 140)


def make_songs(music, songs=SONGS):
    from mutagen.easyid3 import EasyID3

    for name, title, artist, bpm, seconds, synth in songs:
        path = os.path.join(music, name)
        tone, beat, mixed = path + ".tone.wav", path + ".clicks.wav", path + ".wav"
        J.run("sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", tone, "synth", str(seconds), *synth, "gain", "-9")
        period = 60.0 / bpm
        J.run("sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", beat, "synth", "0.008", "sine", "6000",
              "gain", "-6", "pad", "0", "%.6f" % (period - 0.008), "repeat", str(int(seconds / period) - 1))
        J.run("sox", "-m", tone, beat, mixed, "trim", "0", str(seconds))
        J.run("lame", "--quiet", "-b", "96", mixed, path)
        for leftover in (tone, beat, mixed):
            os.remove(leftover)
        tags = EasyID3()
        tags["title"] = title
        tags["artist"] = artist
        tags["bpm"] = "%d" % bpm
        tags.save(path)


def prepare(j, _args):
    for name in os.listdir(j.music):
        os.remove(os.path.join(j.music, name))
    make_songs(j.music)


# ---- What is heard -------------------------------------------------------------------------------------

def peak(samples, band):
    """The strongest frequency (Hz) within `band` of a stretch of captured audio and its amplitude."""
    import numpy

    mono = samples.mean(axis=1) if samples.ndim == 2 else samples
    if len(mono) < 1024:
        return 0.0, 0.0
    size = 1 << 16
    window = numpy.hanning(len(mono))
    spectrum = numpy.abs(numpy.fft.rfft(mono * window, size))
    low, high = int(band[0] * size / RATE), int(band[1] * size / RATE)
    at = low + int(numpy.argmax(spectrum[low:high]))
    a, b, c = spectrum[at - 1], spectrum[at], spectrum[at + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return (at + shift) * RATE / size, 2 * b / numpy.sum(window)


def steady(samples):
    """Deck B's tone in `samples`: (Hz, amplitude), or (None, 0) when it is not heard."""
    tone, level = peak(samples, STEADY_BAND)
    return (tone, level) if level > 0.002 else (None, 0.0)


def rise_positions(samples, every=0.05, window=4096):
    """Where in "Rise" deck A played along `samples`: (frame, seconds into the song) every `every` s."""
    result = []
    for start in range(0, len(samples) - window, int(every * RATE)):
        tone, level = peak(samples[start:start + window], RISE_BAND)
        if level > 0.003:  # the output level knob may be turned down by 5 dB
            result.append((start + window // 2, (tone - RISE_START) / RISE_SLOPE))
    return result


def wait_for_output(j, seconds):
    """Waits until `seconds` more of output have been captured; returns the frame it waited from."""
    since = len(j.audio())
    j.wait_until(lambda: len(j.audio()) - since >= int(seconds * RATE), "the output stopped")
    return since


def last(j, seconds):
    return j.audio()[-int(seconds * RATE):]


def db(ratio):
    import math

    return 20 * math.log10(max(ratio, 1e-9))


# ---- What is seen --------------------------------------------------------------------------------------

def shown_rows(j):
    """How many rows of the track list show a title (light text in the song column)."""
    import numpy

    _, _, width, height = SONG_COLUMN
    shot = j.screenshot("song_column", SONG_COLUMN)
    raw = subprocess.run(["convert", shot, "-colorspace", "gray", "-depth", "8", "gray:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    grey = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(height, width)
    rows = 0
    for top_of_row in range(0, height - 17, 18):
        if (grey[top_of_row + 3:top_of_row + 15] > 150).sum() >= 12:
            rows += 1
    return rows


def keep_picture(j, name, region):
    """A picture of `region` now, kept under `name` to compare with the second start."""
    kept = os.path.join(j.folder, "kept_" + name + ".png")
    shutil.copy(j.screenshot(name, region), kept)
    return kept


def differing_pixels(j, kept, region):
    shown = j.screenshot("now", region)
    changed = J.pixels_changed(kept, shown)
    if changed is None:
        raise J.Failure("compare could not compare %s with %s" % (shown, kept))
    return changed


def same_picture(j, kept, region, what):
    """Waits until `region` looks as it did when `kept` was taken (a few anti-aliased pixels may differ)."""
    j.wait_until(lambda: differing_pixels(j, kept, region) <= 0.01 * region[2] * region[3],
                 lambda _: "%s: %d pixels differ from the first run's picture %s"
                 % (what, differing_pixels(j, kept, region), kept), patience=J.PATIENCE / 4)


def load(j, title, key):
    J.search(j, title)
    j.wait_until(lambda: shown_rows(j) == 1, "searching %r does not show one song" % title, patience=20)
    j.click(*J.FIRST_ROW)
    j.key(key)
    J.search(j, "")


# ---- The first run -------------------------------------------------------------------------------------

def step_the_folder_is_added_to_the_library(j):
    j.start()
    J.add_music_folder(j)
    j.wait_until(lambda: shown_rows(j) == 3, lambda _: "the library shows %d songs of the folder's 3"
                 % shown_rows(j))
    j.wait_until_still(3.0)


def step_two_decks_play_and_sync_brings_deck_b_to_deck_as_tempo(j):
    load(j, "Rise", "shift+Left")
    load(j, "Steady", "shift+Right")
    j.wait_until_still(2.0)
    j.click(*PLAY["A"], pause=0.2)
    j.click(*PLAY["B"], pause=0.2)
    j.wait_until(lambda: rise_positions(last(j, 0.5), every=0.1) and steady(last(j, 0.5))[0],
                 "the two decks are not heard together")
    tone = steady(last(j, 0.5))[0]
    j.check(abs(tone - STEADY_TONE) < 2, "deck B plays at %.1f Hz before any sync, not %.0f" % (tone, STEADY_TONE))
    j.click(*SYNC_B, pause=0.2)
    matched = STEADY_TONE * RISE_BPM / STEADY_BPM
    j.wait_until(lambda: (steady(last(j, 0.5))[0] or STEADY_TONE) < matched + 1.5,
                 lambda _: "deck B stays at %s Hz after SYNC; at deck A's tempo it is %.1f Hz"
                 % (steady(last(j, 0.5))[0], matched))
    wait_for_output(j, 1.0)
    tone = steady(last(j, 0.5))[0]
    j.check(tone is not None and abs(tone - matched) < 1.5,
            "deck B drifts from deck A's tempo after SYNC: %s Hz, %.1f Hz expected" % (tone, matched))


def jump_to_cue_1(j):
    """Clicks deck A's cue 1 while the deck plays; returns where in Rise it plays just after the click."""
    since = len(j.audio())
    j.click(*CUE_1_A, pause=0.2)
    wait_for_output(j, 1.2)
    track = rise_positions(j.audio()[since:])
    jumps = [i for i in range(1, len(track)) if abs(track[i][1] - track[i - 1][1]) > 0.5]
    start = jumps[-1] if jumps else 0
    j.check(len(track) - start >= 4, "deck A is not heard after cue 1: %s" % ["%.2f" % p for _, p in track])
    return track[start][1]  # the first position heard after the jump


def step_cue_1_is_set_on_deck_a_and_jumps_back(j):
    j.click(*CUE_1_SET_A, pause=0.2)
    set_at = rise_positions(last(j, 0.6), every=0.1)
    j.check(set_at, "deck A is not heard when cue 1 is set")
    wait_for_output(j, 1.5)
    played = rise_positions(last(j, 0.5), every=0.1)[-1][1]
    j.cue = jump_to_cue_1(j)
    j.check(j.cue < played - 1.0 and abs(j.cue - set_at[-1][1]) < 1.0,
            "cue 1 did not take deck A back to where it was set (%.2f s): it plays at %.2f s (was at %.2f s)"
            % (set_at[-1][1], j.cue, played))
    print("    cue 1 of Rise at %.2f s" % j.cue, flush=True)
    j.wait_until_still(0.5, region=CUE_ROW_1_A)
    j.cue_row = keep_picture(j, "cue_row", CUE_ROW_1_A)


def take_sound(path):
    """The sound of a take (frames x 2 float samples), read by sox."""
    import numpy

    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "2", "-"], check=True, stdout=subprocess.PIPE).stdout
    return numpy.frombuffer(raw, dtype="<f4").reshape(-1, 2)


def takes(j, folder):
    return sorted(glob.glob(os.path.join(j.library_folder(), folder, "*")))


def step_rec_starts_and_stops_one_take_which_is_saved_by_its_name(j):
    j.click(*REC_PANEL_BUTTON, pause=1.0)
    j.check(not takes(j, "Recording temp"), "a take exists before REC was clicked: %s" % takes(j, "Recording temp"))
    j.click(*RECORD, pause=0.2)
    j.wait_until(lambda: takes(j, "Recording temp"), "REC started no take")
    started = len(j.audio())
    wait_for_output(j, 2.0)
    j.click(*RECORD, pause=0.2)
    stopped = len(j.audio())
    # The take is finished when its file stops growing; nothing starts after it.
    sizes = []

    def settled():
        sizes.append([os.path.getsize(p) for p in takes(j, "Recording temp")])
        return len(sizes) >= 4 and sizes[-1] == sizes[-4]

    j.wait_until(settled, "the take keeps growing after REC was clicked again", every=0.4)
    files = takes(j, "Recording temp")
    j.check(len(files) == 1, "one REC start and stop made %d takes: %s" % (len(files), files))
    log = open(os.path.join(j.library_folder(), "MicManager.log"), errors="replace").read()
    j.check(log.count("Recording started") == 1 and log.count("Recording ended") == 1,
            "the recorder's log does not show one take:\n" + log)
    # Saved under the name typed: the name box has the keyboard after the take stopped with REC.
    j.type_text(TAKE_NAME)
    j.key("Return")
    saved = os.path.join(j.library_folder(), "Recording", TAKE_NAME + ".aif")
    j.wait_until(lambda: os.path.exists(saved), lambda _: "SAVE by Return made no %s: %s"
                 % (saved, takes(j, "Recording")))
    j.check(not takes(j, "Recording temp"), "the saved take stays in Recording temp too")
    j.wait_until(lambda: J.tag_title(saved) == TAKE_NAME, lambda _: "the saved take's title is %r, not %r"
                 % (J.tag_title(saved), TAKE_NAME))
    # The take holds what was played between the clicks, at the level it was played.
    import mutagen

    length = mutagen.File(saved).info.length
    between = (stopped - started) / RATE
    j.check(abs(length - between) < 0.8, "the take lasts %.2f s; REC was on for %.2f s" % (length, between))
    take = j.take = take_sound(saved)
    recorded = steady(take[len(take) // 4: 3 * len(take) // 4])[1]
    played = steady(j.audio()[started + (stopped - started) // 4: started + 3 * (stopped - started) // 4])[1]
    print("    take %.2f s (REC on %.2f s); deck B at %.4f in the take, %.4f at the output"
          % (length, between, recorded, played), flush=True)
    j.check(played > 0 and abs(db(recorded / played)) < 1.0,
            "the take holds deck B at %.1f dB from what the output played" % db(recorded / played))
    j.click(*REC_PANEL_BUTTON, pause=1.0)


def step_a_smart_crate_takes_the_rule_typed_while_deck_b_plays(j):
    censor = keep_picture(j, "censor_b", CENSOR_B)
    j.click(*ADD_SMART_CRATE)
    j.click(*ADD_RULE)
    j.click(*FIELD_MENU)
    j.click(*ARTIST_ITEM)
    j.click(*VALUE_BOX)
    j.key("ctrl+a")
    j.key("BackSpace")
    j.type_text(RULE_WORD)
    j.check(steady(last(j, 0.5))[0], "deck B stopped while the rule was typed")
    j.click(*EDITOR_SAVE)
    # The editor dims and holds the window behind it while it is open: deck B's CENSOR button shows
    # again once it has closed.
    j.wait_until_still(1.0, region=CENSOR_B)
    j.check(differing_pixels(j, censor, CENSOR_B) <= 20,
            "typing %r into the rule box changed deck B's CENSOR button" % RULE_WORD)
    j.click(*TREE_ROW["crate 1"])
    j.wait_until(lambda: shown_rows(j) == 1, lambda _: "the smart crate shows %d songs; only Rise's artist "
                 "contains %r" % (shown_rows(j), RULE_WORD), patience=20)
    # The rule as the editor shows it again, to compare with the second start.
    j.click(*EDIT_RULES)
    j.wait_until_still(1.0, region=RULE_ROW)
    j.rule_row = keep_picture(j, "rule_row", RULE_ROW)
    j.click(*EDITOR_CANCEL)
    j.click(*TREE_ROW["All"])


def step_the_computer_output_level_is_turned_down_on_the_setup_page(j):
    j.click(*PLAY["A"], pause=0.2)  # deck B alone from here
    j.wait_until(lambda: not rise_positions(last(j, 0.4), every=0.1), "deck A still sounds after its stop")
    wait_for_output(j, 0.5)
    j.level_before = steady(last(j, 0.5))[1]
    j.click(*J.SETUP_BUTTON, pause=1.0)
    j.click(*AUDIO_TAB, pause=1.0)
    j.drag(OUTPUT_KNOB, (OUTPUT_KNOB[0], OUTPUT_KNOB[1] + 40), steps=8)
    j.knob = keep_picture(j, "output_knob", OUTPUT_KNOB_AREA)
    j.key("Escape")
    wait_for_output(j, 1.0)
    j.level_after = steady(last(j, 0.5))[1]
    print("    deck B at the output: %.4f, %.4f after the knob (%.1f dB)"
          % (j.level_before, j.level_after, db(j.level_after / j.level_before)), flush=True)
    j.check(db(j.level_after / j.level_before) < -3,
            "the computer output level knob turned down changed the output by %.1f dB"
            % db(j.level_after / j.level_before))


def step_quit(j):
    j.quit_through_exit_screen()
    crates = glob.glob(os.path.join(j.library_folder(), "SmartCrates", "*"))
    j.check(len(crates) == 1, "the smart crate's file is not written at exit: %s" % crates)
    with open(crates[0], "rb") as f:
        j.check(RULE_WORD.encode("utf-16-be") in f.read(), "the smart crate's file does not hold the rule's word")


# ---- The second run ------------------------------------------------------------------------------------

def step_the_second_start_shows_the_library_and_the_saved_take(j):
    j.start(settle=3.0)
    j.wait_until(lambda: shown_rows(j) == 4, lambda _: "the library shows %d songs after the restart; the "
                 "folder's 3 and the take make 4" % shown_rows(j))
    J.search(j, TAKE_NAME)
    j.wait_until(lambda: shown_rows(j) == 1, "the take is not found by its name after the restart")
    J.search(j, "")
    saved = os.path.join(j.library_folder(), "Recording", TAKE_NAME + ".aif")
    import numpy

    j.check(os.path.exists(saved), "the saved take went away over the restart")
    j.check(J.tag_title(saved) == TAKE_NAME, "after the restart the take's title is %r" % J.tag_title(saved))
    sound = take_sound(saved)
    j.check(sound.shape == j.take.shape and numpy.array_equal(sound, j.take),
            "the take's sound changed over the restart: %s frames, %s before" % (len(sound), len(j.take)))
    j.check(takes(j, "Recording") == [saved] and not takes(j, "Recording temp"),
            "the recording folders hold other takes: %s %s" % (takes(j, "Recording"), takes(j, "Recording temp")))


def step_the_smart_crate_keeps_its_rule_and_song(j):
    j.click(*TREE_ROW["crate 1"])
    j.wait_until(lambda: shown_rows(j) == 1, lambda _: "the smart crate shows %d songs after the restart, not "
                 "Rise alone" % shown_rows(j), patience=20)
    j.click(*EDIT_RULES)
    same_picture(j, j.rule_row, RULE_ROW, "the smart crate's rule after the restart")
    j.click(*EDITOR_CANCEL)
    j.click(*TREE_ROW["All"])


def step_the_output_level_stays_where_it_was_left(j):
    j.click(*J.SETUP_BUTTON, pause=1.0)
    j.click(*AUDIO_TAB, pause=1.0)
    same_picture(j, j.knob, OUTPUT_KNOB_AREA, "the computer output level knob after the restart")
    j.key("Escape")


def history_files(j):
    return sorted(glob.glob(os.path.join(j.home, "**", "History Export", "*.csv"), recursive=True))


def export_history(j):
    """Opens HISTORY, selects the newest session and exports it as CSV; returns its rows, or None when no
    new export is written (no session is listed)."""
    before = history_files(j)
    j.click(*HISTORY_BUTTON)
    j.click(*SESSION_ROW)
    j.click(*FORMAT_MENU)
    j.click(*CSV_ITEM)
    j.click(*EXPORT)
    try:
        j.wait_until(lambda: [p for p in history_files(j) if p not in before], "no export", patience=15)
    except J.Failure:
        j.click(*HISTORY_BUTTON)
        return None
    path = [p for p in history_files(j) if p not in before][0]
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    j.click(*HISTORY_BUTTON)
    return rows


def plays(rows, title):
    """The rows of the history export that are plays of `title`, as dicts by the header's names."""
    header = [name.strip().lower() for name in rows[0]]
    return [dict(zip(header, row)) for row in rows[1:] if title in row]


def step_the_history_lists_the_plays(j):
    j.click(*PLAY["B"], pause=0.2)
    j.wait_until(lambda: not steady(last(j, 0.4))[0], "deck B still sounds after its stop")
    rows = export_history(j)
    j.check(rows, "the history of the first run could not be exported")
    text = "\n".join(",".join(row) for row in rows)
    print("    history:\n      " + text.replace("\n", "\n      "), flush=True)
    for title in ("Rise", "Steady"):
        j.check(plays(rows, title), "the history does not list %s, played on a deck:\n%s" % (title, text))
    j.history = rows


def step_the_history_keeps_the_plays(j):
    rows = export_history(j)
    j.check(rows, "after the restart the history lists no session of the first run")
    text = "\n".join(",".join(row) for row in rows)
    print("    history after the restart:\n      " + text.replace("\n", "\n      "), flush=True)
    for title in ("Rise", "Steady"):
        j.check(plays(rows, title), "after the restart the history does not list %s:\n%s" % (title, text))


def step_the_output_and_cue_1_are_as_they_were_left(j):
    load(j, "Steady", "shift+Right")
    load(j, "Rise", "shift+Left")
    j.wait_until_still(2.0)
    same_picture(j, j.cue_row, CUE_ROW_1_A, "deck A's cue row 1 with Rise loaded after the restart")
    j.click(*PLAY["B"], pause=0.2)
    j.wait_until(lambda: steady(last(j, 0.5))[0], "deck B is not heard after the restart")
    wait_for_output(j, 0.6)
    level = steady(last(j, 0.5))[1]
    print("    deck B at the output after the restart: %.4f (%.1f dB from the level left)"
          % (level, db(level / j.level_after)), flush=True)
    j.check(abs(db(level / j.level_after)) < 1.5,
            "after the restart deck B plays at %.1f dB from the level the knob was left at (%.1f dB below "
            "the default)" % (db(level / j.level_after), db(j.level_after / j.level_before)))
    j.click(*PLAY["B"], pause=0.2)
    j.click(*PLAY["A"], pause=0.2)
    j.wait_until(lambda: len(rise_positions(last(j, 0.5), every=0.1)) >= 3, "deck A is not heard after the restart")
    cue = jump_to_cue_1(j)
    j.check(abs(cue - j.cue) < 0.3, "after the restart cue 1 of Rise plays from %.2f s; it was set at %.2f s"
            % (cue, j.cue))
    j.click(*PLAY["A"], pause=0.2)


def step_quit_again(j):
    j.quit_through_exit_screen()


STEPS = [
    step_the_folder_is_added_to_the_library,
    step_two_decks_play_and_sync_brings_deck_b_to_deck_as_tempo,
    step_cue_1_is_set_on_deck_a_and_jumps_back,
    step_rec_starts_and_stops_one_take_which_is_saved_by_its_name,
    step_a_smart_crate_takes_the_rule_typed_while_deck_b_plays,
    step_the_computer_output_level_is_turned_down_on_the_setup_page,
    step_the_history_lists_the_plays,
    step_quit,
    step_the_second_start_shows_the_library_and_the_saved_take,
    step_the_smart_crate_keeps_its_rule_and_song,
    step_the_output_level_stays_where_it_was_left,
    step_the_history_keeps_the_plays,
    step_the_output_and_cue_1_are_as_they_were_left,
    step_quit_again,
]


def main():
    return J.main("newcomer", STEPS, prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
