#!/usr/bin/python3
"""A DJ's journey through the real program, driven like a person would drive it.

The test starts the `nuvio` binary on a private Xvfb server (no window manager) with a fresh HOME
whose Music folder holds songs the test makes (MP3 and WAV with tags, one damaged file) and with
ALSA writing the program's audio to a raw file. It then walks the steps of STEPS in order, each
through xdotool only (keys and clicks on the window), and checks what a person would see and hear:
screenshots against golden pictures, the program's exit status, the files it leaves behind.

Run: journey.py --nuvio PATH [--keep] [--only STEP,...]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first: they are
                         kept in the run folder, whose path is printed).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).

Adding a step: write `def step_name(j):` that drives the program through j.key(), j.click(),
j.drag() and j.type_text(), checks with j.check(...) and j.check_golden(name, region=...), and put
it in STEPS. Journey.audio() is the captured output as a numpy array (dominant_tone(), tone_amplitude()
and dropouts() look at it); tag_title() reads a song's title with mutagen.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
SCREEN = (1024, 700)
TITLE = "^Vorlan DJ nuvio$"
SAMPLE_RATE = 44100
# How long a check waits for what it expects before it counts as failed (seconds). A check that passes
# returns as soon as it sees its event; only a failure waits this long. A loaded machine with two cores
# may take many seconds for a start-up or an analysis; NUVIO_TEST_PATIENCE sets it.
PATIENCE = float(os.environ.get("NUVIO_TEST_PATIENCE", "60"))


def run(*args, check=True, **kwargs):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


class Failure(Exception):
    pass


# ---- Songs -----------------------------------------------------------------------------------------

# (file name, tone in Hz, title, artist). The tones tell the songs apart in the captured audio.
SONGS = [
    ("Alpha Tone.mp3", 440, "Alpha Tone", "Test Artist"),
    ("Beta Tone.wav", 660, "Beta Tone", "Other Artist"),
    ("Gamma Tone.mp3", 550, "Gamma Tone", "Test Artist"),
]
DAMAGED = "Damaged.mp3"


def make_songs(music):
    """Writes the test songs into `music`; returns their paths by file name."""
    from mutagen.easyid3 import EasyID3
    from mutagen.wave import WAVE
    from mutagen.id3 import TIT2, TPE1

    paths = {}
    for name, tone, title, artist in SONGS:
        path = os.path.join(music, name)
        wav = path if name.endswith(".wav") else path + ".tmp.wav"
        run("sox", "-n", "-r", str(SAMPLE_RATE), "-c", "2", "-b", "16", wav, "synth", "12", "sine", str(tone),
            "gain", "-9")
        if name.endswith(".mp3"):
            run("lame", "--quiet", "-b", "128", wav, path)
            os.remove(wav)
            tags = EasyID3()
            tags["title"] = title
            tags["artist"] = artist
            tags.save(path)
        else:
            song = WAVE(path)
            song.add_tags()
            song.tags.add(TIT2(encoding=3, text=title))
            song.tags.add(TPE1(encoding=3, text=artist))
            song.save()
        paths[name] = path
    # A file that claims to be an MP3: a tag header and then garbage where the frames should be.
    damaged = os.path.join(music, DAMAGED)
    with open(damaged, "wb") as out:
        out.write(b"ID3\x03\x00\x00\x00\x00\x00\x10" + b"\x00" * 16 + bytes(range(256)) * 40)
    paths[DAMAGED] = damaged
    return paths


def dominant_tone(samples, rate=SAMPLE_RATE):
    """The strongest frequency (Hz) of a stretch of captured audio (frames x channels), and its RMS
    level; (0, 0) for silence. For checks such as "deck A's 440 Hz, then deck B's 660 Hz"."""
    import numpy

    mono = samples.mean(axis=1) if samples.ndim == 2 else samples
    level = float(numpy.sqrt(numpy.mean(mono ** 2))) if len(mono) else 0.0
    if level < 1e-4:
        return 0.0, 0.0
    spectrum = numpy.abs(numpy.fft.rfft(mono * numpy.hanning(len(mono))))
    return float(numpy.argmax(spectrum)) * rate / len(mono), level


def dropouts(samples, window=512, floor=1e-4):
    """The number of `window`-frame stretches that are silent between sounding ones (a dropout
    while a deck plays)."""
    import numpy

    mono = numpy.abs(samples.mean(axis=1) if samples.ndim == 2 else samples)
    blocks = [float(mono[i:i + window].max()) for i in range(0, len(mono) - window, window)]
    sounding = [i for i, peak in enumerate(blocks) if peak > floor]
    if not sounding:
        return 0
    return sum(1 for peak in blocks[sounding[0]:sounding[-1]] if peak <= floor)


def tag_title(path):
    """The title in the file's tag (mutagen), None without one."""
    import mutagen

    song = mutagen.File(path)
    if song is None or song.tags is None:
        return None
    # ID3 (MP3, and the "id3 " chunk of WAV) keeps it in TIT2; other formats use a "title" comment.
    titles = song.tags.get("TIT2") or song.tags.get("title")
    if titles is None:
        return None
    titles = list(titles.text) if hasattr(titles, "text") else list(titles)
    return str(titles[0]) if titles else None


# ---- The environment ---------------------------------------------------------------------------------

class Xvfb:
    def __init__(self, size):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait()


def write_alsa_config(folder):
    """ALSA's default device (the computer's output, 2 channels) and "nuvioctl" (a controller's
    interface, 4 channels) write what they play, in real time, to raw 32-bit float files in
    `folder`; their inputs are silent."""
    conf = os.path.join(folder, "asound.conf")
    pacer = os.path.join(HERE, "pacer.py")
    with open(conf, "w") as out:
        for name, channels in (("default", 2), ("nuvioctl", 4)):
            out.write('pcm.%s { type asym\n'
                      '  capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero"'
                      ' format "raw" }\n'
                      '  playback.pcm { type file slave.pcm { type null } format "raw"\n'
                      '    file "|/usr/bin/python3 %s %s/%s.raw %d" } }\n'
                      % (name, pacer, folder, name, channels * 4 * SAMPLE_RATE))
    return conf


class Nuvio:
    """One run of the program; its standard error goes to a file that is searched for sanitizer reports."""

    def __init__(self, binary, env, log):
        self.log = log
        self.errors = open(log, "w")
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=self.errors)
        self.window = None

    def find_window(self, timeout=None):
        timeout = timeout or 2 * PATIENCE
        end = time.time() + timeout
        while time.time() < end:
            if self.process.poll() is not None:
                raise Failure("nuvio ended during start-up with status %d" % self.process.returncode)
            found = run("xdotool", "search", "--name", TITLE, check=False).stdout.split()
            if found:
                self.window = found[0]
                return self.window
            time.sleep(0.1)
        raise Failure("no window titled Vorlan DJ nuvio within %d s" % timeout)

    def wait(self, timeout):
        """Returns: the exit status, or None when the program is still running after `timeout` s."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.errors.close()

    def report(self):
        self.errors.flush()
        with open(self.log, errors="replace") as text:
            lines = [line for line in text if "Sanitizer" in line or "runtime error" in line]
        return "".join(lines)


def pixels_changed(one, other):
    """How many pixels of two screenshots of one size differ by more than 10 %; None if compare fails."""
    result = run("compare", "-metric", "AE", "-fuzz", "10%", one, other, "/dev/null", check=False)
    try:
        return float(result.stderr.split()[0])
    except (IndexError, ValueError):
        return None


def same_picture(one, other):
    """Whether two screenshots differ in at most a blinking caret's pixels."""
    changed = pixels_changed(one, other)
    return changed is not None and changed <= 200


def changed_area(one, other):
    """The box (width x height + left + top) around the pixels in which two screenshots differ."""
    return run("convert", one, other, "-compose", "difference", "-composite", "-threshold", "10%", "-format", "%@",
               "info:", check=False).stdout.strip()


class Journey:
    def __init__(self, binary, folder):
        self.binary = binary
        self.folder = folder
        self.home = os.path.join(folder, "home")
        self.music = os.path.join(self.home, "Music")
        os.makedirs(self.music)
        self.songs = make_songs(self.music)
        self.alsa = write_alsa_config(folder)
        self.xvfb = Xvfb(SCREEN)
        self.nuvio = None
        self.starts = 0
        self.failures = []
        self.update_golden = os.environ.get("NUVIO_UPDATE_GOLDEN") == "1"

    def env(self):
        env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "DBUS_"))}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"), DISPLAY=self.xvfb.display,
                   SDL_VIDEODRIVER="x11", ALSA_CONFIG_PATH=self.alsa,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/nuvio-journey-bus")
        return env

    # ---- driving
    def write_preferences(self, values):
        """Sets preference entries (name -> int or text) in the program's preference file."""
        path = os.path.join(self.home, ".config", "nuvio", "com.vorlan.dj.nuvio.xml")
        if os.path.exists(path):
            tree = ET.parse(path)
            root = tree.getroot()
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            root = ET.Element("preferences")
            tree = ET.ElementTree(root)
        for key, value in values.items():
            for entry in root.findall("entry"):
                if entry.get("key") == key:
                    root.remove(entry)
            kind = "int" if isinstance(value, int) else "text"
            ET.SubElement(root, "entry", key=key, kind=kind, value=str(value))
        tree.write(path, xml_declaration=True, encoding="UTF-8")

    def start(self, settle=1.5):
        """Starts the program and waits until its window is drawn and has stopped changing for `settle`
        seconds (start-up work such as reading the library shows on the screen until it ends)."""
        os.environ["DISPLAY"] = self.xvfb.display
        for attempt in range(2):
            self.starts += 1
            self.nuvio = Nuvio(self.binary, self.env(), os.path.join(self.folder, "stderr-%d.txt" % self.starts))
            try:
                self.nuvio.find_window()
                break
            except Failure:
                # Now and then, on a loaded machine, Xlib cannot connect to the private Xvfb at once
                # (SDL says "x11 not available"); that is the test server's doing, so it is tried once more.
                with open(self.nuvio.log) as errors:
                    refused = "x11 not available" in errors.read()
                if attempt or not refused:
                    raise
                print("the X server refused the program's connection; starting it once more", file=sys.stderr)
                time.sleep(1.0)
        self.wait_until_still(settle)

    def wait_until(self, condition, what, patience=None, every=0.2):
        """Calls `condition` until it returns a true value (returned) or `patience` seconds have passed;
        then fails with `what` (a text, or a function of the last value that gives one)."""
        end = time.time() + (patience or PATIENCE)
        while True:
            value = condition()
            if value or time.time() > end:
                break
            time.sleep(every)
        if not value:
            raise Failure(what(value) if callable(what) else what)
        return value

    def wait_until_still(self, still_for, patience=None, region=None):
        """Waits until the window is drawn (not black) and the screen (or its `region`) has not changed
        (beyond a caret) for `still_for` seconds. A flashing lamp (the CUE of a deck paused away from its cue
        point) turns the screen between two pictures, so going back to the picture before the last change
        is no change."""
        end = time.time() + (patience or PATIENCE)
        seen, since, where, count = [], time.time(), None, 0  # the last two different pictures, newest last
        while time.time() < end:
            shot = self.screenshot("still", region)
            if region is None:
                # The status bar's right end shows the whole machine's processor load and the clock:
                # other programs move the one and time moves the other, so neither takes part.
                x, y, w, h = STATUS_CORNER
                run("convert", shot, "-fill", "black", "-draw", "rectangle %d,%d %d,%d" % (x, y, x + w - 1, y + h - 1),
                    shot)
            if float(run("identify", "-format", "%[fx:mean]", shot).stdout or 0) <= 0.02:
                seen, since = [], time.time()  # not drawn yet
            elif not any(same_picture(picture, shot) for picture in seen):
                if seen:
                    where = changed_area(seen[-1], shot)
                count += 1
                kept = os.path.join(self.folder, "still-%d.png" % (count % 2))
                shutil.copy(shot, kept)
                seen, since = (seen + [kept])[-2:], time.time()
            elif time.time() - since >= still_for:
                return
            time.sleep(0.25)
        raise Failure("the window did not come to rest within %d s of the start%s"
                      % (patience or PATIENCE, " (its last change: %s)" % where if where else ""))

    def key(self, *keys, pause=0.6):
        run("xdotool", "key", "--window", self.nuvio.window, "--clearmodifiers", *keys)
        time.sleep(pause)

    def type_text(self, text, pause=0.6):
        run("xdotool", "type", "--window", self.nuvio.window, "--delay", "40", text)
        time.sleep(pause)

    def click(self, x, y, button=1, pause=0.6):
        run("xdotool", "mousemove", "--window", self.nuvio.window, str(x), str(y), "click", str(button))
        time.sleep(pause)

    def drag(self, start, end, steps=8, pause=0.8):
        """Presses the left button at `start`, moves to `end` in small steps and lets go there."""
        window = self.nuvio.window
        run("xdotool", "mousemove", "--window", window, str(start[0]), str(start[1]), "mousedown", "1")
        time.sleep(0.3)
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            run("xdotool", "mousemove", "--window", window, str(x), str(y))
            time.sleep(0.08)
        time.sleep(0.3)
        run("xdotool", "mouseup", "1")
        time.sleep(pause)

    def double_click(self, x, y, pause=0.8):
        run("xdotool", "mousemove", "--window", self.nuvio.window, str(x), str(y), "click", "--repeat", "2",
            "--delay", "80", "1")
        time.sleep(pause)

    def screenshot(self, name, region=None):
        """The screen (or the `region` (left, top, width, height) of it) as a PNG file; returns its path."""
        path = os.path.join(self.folder, name + ".png")
        run("import", "-window", "root", path)
        if region:
            run("convert", path, "-crop", "%dx%d+%d+%d" % (region[2], region[3], region[0], region[1]), "+repage",
                path)
        return path

    def audio(self, device="default", channels=None):
        """The program's captured output so far: frames x channels float samples."""
        import numpy

        channels = channels or (4 if device == "nuvioctl" else 2)
        raw = numpy.fromfile(os.path.join(self.folder, device + ".raw"), dtype="<f4")
        return raw[: len(raw) // channels * channels].reshape(-1, channels)

    # ---- checking
    def check(self, condition, message):
        if not condition:
            raise Failure(message)

    def check_golden(self, name, tolerance=0.01, patience=8.0, region=None, settle=3.0):
        """The screen (or its `region`) matches the golden picture `name`: at most `tolerance` of the
        pixels differ by more than 10 % (the clock and anti-aliased edges may). A busy machine may draw
        late, so the screen is taken again for up to `patience` seconds before it counts as different.
        A new golden picture is taken `settle` seconds after the step got here. `patience` is at least half
        of PATIENCE: a passing check returns at once, only a failing one waits it out."""
        patience = max(patience, PATIENCE / 2)
        golden = os.path.join(GOLDEN, name + ".png")
        if self.update_golden or not os.path.exists(golden):
            time.sleep(settle)  # let what is still being drawn (analysis, overviews) settle
            shot = self.screenshot(name, region)
            shutil.copy(shot, golden)
            print("  golden %s written from this run: look at it" % golden)
            return
        limit = (region[2] * region[3] if region else SCREEN[0] * SCREEN[1]) * tolerance
        end = time.time() + patience
        while True:
            shot = self.screenshot(name, region)
            differing = pixels_changed(golden, shot)
            if differing is None:
                raise Failure("compare could not compare %s with the golden picture %s" % (shot, golden))
            if differing <= limit or time.time() > end:
                break
            time.sleep(0.5)
        self.check(differing <= limit, "%s: %d pixels differ from the golden picture (at most %d); the new "
                   "picture is %s" % (name, differing, limit, shot))
        mean = float(run("identify", "-format", "%[fx:mean]", shot).stdout or 0)
        self.check(mean > 0.02, "%s: the window is black" % name)

    def quit_through_exit_screen(self):
        """Control-Q shows the exit screen, Y quits; the program ends with status 0 and no sanitizer report."""
        before = self.screenshot("before_exit_screen")
        self.key("ctrl+q", pause=0)

        # Y is pressed once the exit screen is up: on a busy machine it may take a while to show, and a
        # Y that comes before it would not be an answer to it.
        def exit_screen_shown():
            shown = self.screenshot("exit_screen")
            return (pixels_changed(before, shown) or 0) > 2000

        self.wait_until(exit_screen_shown, "the exit screen did not show after Control-Q")
        self.key("y", pause=0)
        status = self.nuvio.wait(PATIENCE)
        self.check(status is not None, "nuvio did not end after Y on the exit screen")
        self.check(status == 0, "nuvio ended with status %s" % status)
        report = self.nuvio.report()
        self.check(not report, "sanitizer report:\n" + report)
        self.nuvio.kill()

    def library_folder(self):
        return os.path.join(self.music, "_Vorlan_")

    def stop(self):
        if self.nuvio:
            self.nuvio.kill()
        self.xvfb.stop()


# ---- The steps -----------------------------------------------------------------------------------------

def step_starts_on_the_main_screen(j):
    j.start()
    j.check_golden("main_screen")


def step_control_q_shows_the_exit_screen_and_n_goes_back(j):
    j.key("ctrl+q")
    j.check_golden("exit_screen")
    j.key("n")
    j.check_golden("main_screen")


# Where things are on the 1024 x 700 screen.
SETUP_BUTTON = (849, 18)
SETUP_TABS = {"playback": (70, 119), "library": (150, 119), "display": (222, 119), "mixer": (286, 119)}
CUE_KEYS_NEED_SHIFT = (53, 160)
INSTANT_DOUBLES = (53, 193)


def step_the_setup_screen_has_a_tab_per_group(j):
    j.click(*SETUP_BUTTON)
    # The program opened the library page at start.
    j.check_golden("setup_library")
    for tab in ("playback", "display", "mixer"):
        j.click(*SETUP_TABS[tab])
        j.check_golden("setup_" + tab)
    j.click(*SETUP_TABS["playback"])


def step_setup_changes_are_made_and_escape_returns(j):
    j.click(*CUE_KEYS_NEED_SHIFT)
    j.click(*INSTANT_DOUBLES)
    j.check_golden("setup_playback_changed")
    j.key("Escape")
    j.check_golden("main_screen")


# The library panel and the decks.
LIBRARY = (8, 465, 1008, 200)  # the library panel: tool strip, crate tree, track list (and files area)
# The track list fits its columns to their texts at a moment that varies from run to run (a column
# may come out up to a third narrower); its pictures allow for that.
TRACK_LIST_TOLERANCE = 0.03
DECKS = (8, 40, 1008, 411)  # waveforms, deck panels and mixer
WAVEFORMS = (14, 50, 996, 108)
STATUS_TEXT = (0, 672, 900, 28)  # the status bar without its clock
STATUS_CORNER = (908, 672, 116, 28)  # the status bar's processor meter and clock
FILES_BUTTON = (109, 480)
SEARCH_BOX = (460, 480)
ADD_CRATE_BUTTON = (618, 480)
MUSIC_ROOT = (265, 528)  # "Music" in the file browser's first column
TRACK_LIST_BELOW_FILES = (600, 632)
SONG_HEADER = (270, 510)
FIRST_ROW = (300, 527)
FIRST_SONG_CELL = (268, 527)
ALL_SONGS = (50, 508)
NEW_CRATE = (60, 527)  # the crate tree's row under "All..."
PLAY = {"A": (48, 298), "B": (701, 298)}
CROSSFADER = (510, 386)
CROSSFADER_RIGHT_END = (600, 386)
# The deck views: the button that shows each, the height of the crossfader's handle in it and the
# waveform area (the lanes of the decks).
VIEWS = {
    "horizontal": {"button": (287, 18), "crossfader": 387, "waveforms": WAVEFORMS},
    "2deck": {"button": (344, 18), "crossfader": 379, "waveforms": (14, 50, 996, 100)},
    "4deck": {"button": (403, 18), "crossfader": 326, "waveforms": (14, 50, 996, 48)},
}
CROSSFADER_TRACK = (437, 583)  # the x of the handle's line at the crossfader's A and B ends
TONES = {"Alpha": 440, "Beta": 660, "Gamma": 550}


def add_music_folder(j):
    """Drags the music folder from the file browser into the library, as a DJ adds a folder."""
    j.click(*FILES_BUTTON)
    j.click(*MUSIC_ROOT)
    j.drag(MUSIC_ROOT, TRACK_LIST_BELOW_FILES)
    j.click(*FILES_BUTTON)


def search(j, text):
    """Types `text` into the search box after clearing it (empty: clears it)."""
    j.click(*SEARCH_BOX)
    j.key("ctrl+a")
    j.key("BackSpace")
    if text:
        j.type_text(text)


def step_the_music_folder_dragged_to_the_library_adds_its_songs(j):
    # A first-time user opens the file browser: the home folder and "Music" are its first column.
    j.click(*FILES_BUTTON)
    j.check_golden("files_area", region=LIBRARY)
    j.click(*MUSIC_ROOT)
    j.drag(MUSIC_ROOT, TRACK_LIST_BELOW_FILES)
    j.click(*FILES_BUTTON)
    # The analysis of the new songs runs in the background and shows its progress in the status bar.
    # The analysis is the slowest background work: on a loaded machine it may take minutes.
    j.check_golden("analysis_finished", region=STATUS_TEXT, patience=2 * PATIENCE, settle=15)
    j.click(*SONG_HEADER)  # by title: the order the folder was read in does not matter
    # The three songs with their tags and lengths, and the damaged file marked as corrupt instead of
    # a crash.
    j.check_golden("library_songs", region=LIBRARY, tolerance=TRACK_LIST_TOLERANCE, patience=10)


def step_a_search_finds_a_title_and_the_decks_load(j):
    search(j, "Gamma")
    j.check_golden("search_gamma", region=LIBRARY, tolerance=TRACK_LIST_TOLERANCE)
    j.click(*FIRST_ROW)
    j.key("shift+Left")
    search(j, "Beta")
    j.click(*FIRST_ROW)
    j.key("shift+Right")
    search(j, "")
    j.check_golden("decks_loaded", region=DECKS, patience=15)
    # The vertical views: each deck's waveform fills its column, centred.
    for view in ("2deck", "4deck", "horizontal"):
        j.click(*VIEWS[view]["button"], pause=1.0)
        if view != "horizontal":
            j.check_golden("waveforms_" + view, region=VIEWS[view]["waveforms"])


def sounding(samples):
    """The stretch of `samples` from its first sounding frame on."""
    import numpy

    loud = numpy.nonzero(numpy.abs(samples).max(axis=1) > 1e-4)[0]
    return samples[loud[0]:] if len(loud) else samples[:0]


def heard(j, frequency, seconds=1.0):
    """Whether the last `seconds` of captured audio are the tone `frequency` (Hz), audibly."""
    tone, level = dominant_tone(j.audio()[-int(SAMPLE_RATE * seconds):])
    return abs(tone - frequency) < 10 and level > 0.01


def step_deck_a_plays_and_its_waveform_moves(j):
    j.played_from = len(j.audio())
    j.click(*PLAY["A"], pause=0.2)
    first = j.screenshot("playing_1", WAVEFORMS)

    def moved():
        second = j.screenshot("playing_2", WAVEFORMS)
        return (pixels_changed(first, second) or 0) > 500

    j.wait_until(moved, "the waveforms did not move while deck A played")
    j.wait_until(lambda: heard(j, TONES["Gamma"]),
                 lambda _: "deck A's song (%d Hz) is not what is heard: %.0f Hz at RMS %.4f"
                 % ((TONES["Gamma"],) + dominant_tone(j.audio()[-SAMPLE_RATE:])))


def tone_amplitude(samples, frequency, rate=SAMPLE_RATE):
    """The amplitude of the sine at `frequency` (Hz) in a stretch of captured audio (frames x channels),
    so that two decks' tones are measured apart."""
    import numpy

    mono = samples.mean(axis=1) if samples.ndim == 2 else samples
    if not len(mono):
        return 0.0
    t = numpy.arange(len(mono)) / rate
    return float(2 * abs(numpy.sum(mono * numpy.exp(-2j * numpy.pi * frequency * t))) / len(mono))


def tones_of_last_half_second(j):
    """Deck A's and deck B's tone amplitudes in the last half second of captured audio."""
    last = j.audio()[-SAMPLE_RATE // 2:]
    return tone_amplitude(last, TONES["Gamma"]), tone_amplitude(last, TONES["Beta"])


def step_the_crossfader_moves_deck_b_starts_and_deck_a_stops(j):
    # Auto gain is on from the first start: each analysed song plays at its automatic gain, which brings
    # these loud tones below their files' own level.
    centre, _ = tones_of_last_half_second(j)
    j.check(centre > 0.02, "deck A is not heard with the crossfader in the middle (amplitude %.4f)" % centre)
    j.drag(CROSSFADER, CROSSFADER_RIGHT_END, pause=0.2)
    j.wait_until(lambda: tones_of_last_half_second(j)[0] < centre * 0.1,
                 lambda _: "deck A drops less than 20 dB with the crossfader at B's end: %.4f of %.4f"
                 % (tones_of_last_half_second(j)[0], centre))
    right, _ = tones_of_last_half_second(j)
    b_started = len(j.audio())
    j.click(*PLAY["B"], pause=0.2)
    j.wait_until(lambda: tones_of_last_half_second(j)[1] > 0.02,
                 lambda _: "deck B is not heard with the crossfader at its end (amplitude %.4f)"
                 % tones_of_last_half_second(j)[1])
    # Half a second more, all of it deck B's: its level once it is fully in.
    heard_at = len(j.audio())
    j.wait_until(lambda: len(j.audio()) - heard_at > SAMPLE_RATE // 2, "the output stopped after deck B started")
    a, b = tones_of_last_half_second(j)
    j.check(a < centre * 0.1, "deck A is heard again once deck B plays: %.4f of %.4f" % (a, centre))
    j.click(*PLAY["A"], pause=0.2)
    j.wait_until(lambda: tones_of_last_half_second(j)[0] < centre * 0.01,
                 lambda _: "deck A is still heard after it stopped: %.4f of %.4f"
                 % (tones_of_last_half_second(j)[0], centre))
    a, b_alone = tones_of_last_half_second(j)
    tone, _ = dominant_tone(j.audio()[-SAMPLE_RATE // 2:])
    j.check(abs(tone - TONES["Beta"]) < 10 and b_alone > b * 0.7,
            "deck B is not heard alone after deck A stopped: %.0f Hz, B's amplitude %.4f (was %.4f)"
            % (tone, b_alone, b))
    captured = j.audio()
    # Between the crossfader reaching B's end and deck B starting, silence is right; elsewhere it is a dropout.
    for name, stretch in (("deck A played", captured[j.played_from:b_started]),
                          ("deck B played", captured[b_started:])):
        gaps = dropouts(sounding(stretch))
        j.check(gaps == 0, "%d dropouts while %s" % (gaps, name))
    print("    mix: A %.4f in the middle, %.4f at B's end, %.5f stopped; B %.4f, %.4f alone"
          % (centre, right, a, b, b_alone), flush=True)


def crossfader_handle(j, view):
    """The x of the crossfader's handle as drawn on the screen in `view`, None when none is seen."""
    import numpy

    left, right = CROSSFADER_TRACK[0] - 15, CROSSFADER_TRACK[1] + 15
    shot = j.screenshot("crossfader_" + view, (left, VIEWS[view]["crossfader"] - 12, right - left, 24))
    raw = subprocess.run(["convert", shot, "-colorspace", "gray", "-depth", "8", "gray:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    light = (numpy.frombuffer(raw, dtype=numpy.uint8).reshape(24, right - left) > 180).sum(axis=0)
    return left + int(numpy.argmax(light)) if light.max() >= 10 else None


def step_the_crossfader_follows_the_mouse_in_every_view(j):
    # The handle is dragged from B's end to A's end and back in each view; what the screen shows
    # must follow (the sound does: the step before heard it).
    for view in ("horizontal", "2deck", "4deck", "horizontal"):
        j.click(*VIEWS[view]["button"], pause=1.0)
        y = VIEWS[view]["crossfader"]
        for target in (0, 1):  # A's end, then B's end again
            start = crossfader_handle(j, view)
            j.check(start is not None and abs(start - CROSSFADER_TRACK[1 - target]) <= 6,
                    "%s view: the crossfader's handle is not seen at %s's end: it is at %s"
                    % (view, "AB"[1 - target], start))
            j.drag((start, y), (CROSSFADER_TRACK[target] + (15 if target else -15), y), steps=10, pause=0.2)

            def followed():
                now = crossfader_handle(j, view)
                return now is not None and abs(now - CROSSFADER_TRACK[target]) <= 6

            j.wait_until(followed, lambda _: "%s view: the crossfader's handle did not follow the mouse to %s's "
                         "end: it is at %s" % (view, "AB"[target], crossfader_handle(j, view)))


def step_a_title_is_edited_in_the_track_list(j):
    search(j, "Alpha")
    j.click(*FIRST_ROW)
    j.double_click(*FIRST_SONG_CELL)
    j.key("ctrl+a")
    j.type_text("Alpha Edited")
    j.key("Return")
    search(j, "")
    j.check_golden("library_edited", region=LIBRARY, tolerance=TRACK_LIST_TOLERANCE, patience=10)


def step_a_new_crate_takes_a_song(j):
    j.click(*ADD_CRATE_BUTTON)
    search(j, "Alpha")
    j.drag(FIRST_ROW, NEW_CRATE)
    search(j, "")
    j.click(*NEW_CRATE)
    j.check_golden("crate_with_song", region=LIBRARY, tolerance=TRACK_LIST_TOLERANCE)
    j.click(*ALL_SONGS)


def step_y_quits_with_status_0(j):
    j.quit_through_exit_screen()
    j.check(tag_title(j.songs["Alpha Tone.mp3"]) == "Alpha Edited",
            "the edited title is not in the file's tag: %r" % tag_title(j.songs["Alpha Tone.mp3"]))
    j.check(tag_title(j.songs["Beta Tone.wav"]) == "Beta Tone", "a song that was not edited changed its title")
    j.check(os.path.isdir(j.library_folder()), "no library folder in the Music folder after the first run")
    j.check(os.path.isdir(j.library_folder() + "Backup"),
            "no library backup although the exit screen's backup box was on (a new library's backup is due)")
    j.first_library = sorted(os.listdir(j.library_folder()))
    j.check(j.first_library, "the library folder is empty after the first run")


def step_a_second_start_finds_the_same_library_and_settings(j):
    j.start()
    # The songs with the edited title, the crate with its song.
    j.check_golden("library_second_start", region=LIBRARY, tolerance=TRACK_LIST_TOLERANCE)
    j.click(*NEW_CRATE)
    j.check_golden("crate_second_start", region=LIBRARY, tolerance=TRACK_LIST_TOLERANCE)
    j.click(*ALL_SONGS)
    j.click(*SETUP_BUTTON)
    j.click(*SETUP_TABS["playback"])
    j.check_golden("setup_playback_changed")
    j.key("Escape")
    j.quit_through_exit_screen()
    again = sorted(os.listdir(j.library_folder()))
    missing = [name for name in j.first_library if name not in again]
    j.check(not missing, "the second run lost library files: %s" % missing)
    others = [name for name in os.listdir(j.music)
              if name.startswith("_Vorlan_") and name not in ("_Vorlan_", "_Vorlan_Backup")]
    j.check(not others, "the second run made another library folder: %s" % others)
    j.check(not os.path.exists(os.path.join(j.home, ".local", "share", "nuvio")),
            "the second run made a library outside the Music folder")
    log = os.path.join(j.library_folder(), "LibraryFiles.log")
    j.check(not os.path.exists(log), "library files could not be read:\n" + (open(log).read() if os.path.exists(log)
                                                                            else ""))


STEPS = [
    step_starts_on_the_main_screen,
    step_control_q_shows_the_exit_screen_and_n_goes_back,
    step_the_setup_screen_has_a_tab_per_group,
    step_setup_changes_are_made_and_escape_returns,
    step_the_music_folder_dragged_to_the_library_adds_its_songs,
    step_a_search_finds_a_title_and_the_decks_load,
    step_deck_a_plays_and_its_waveform_moves,
    step_the_crossfader_moves_deck_b_starts_and_deck_a_stops,
    step_the_crossfader_follows_the_mouse_in_every_view,
    step_a_title_is_edited_in_the_track_list,
    step_a_new_crate_takes_a_song,
    step_y_quits_with_status_0,
    step_a_second_start_finds_the_same_library_and_settings,
]


def missing_prerequisite():
    """The first tool or python module a journey needs that this machine lacks, or None."""
    for tool in ("Xvfb", "xdotool", "import", "compare", "identify", "sox", "lame"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    try:
        import mutagen  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as missing:
        return str(missing)
    return None


def run_steps(journey, steps, folder, keep):
    """Runs the steps in order until one fails, stops the program, and removes the run folder after a
    passing run unless asked to keep it. Returns: the exit status (0 passed, 1 failed)."""
    failed = False
    try:
        for step in steps:
            began = time.time()
            try:
                step(journey)
                print("ok   %-60s %5.1f s" % (step.__name__, time.time() - began))
            except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as failure:
                print("FAIL %s: %s" % (step.__name__, failure))
                failed = True
                break  # the later steps build on this one
    finally:
        journey.stop()
    if not failed and not keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


def main(name="journey", steps=None, golden=None, extra=(), prepare=None):
    """Runs `steps` (this script's STEPS unless given) as the test `name`: parses --nuvio, --keep and the
    `extra` options ((flag, help) pairs, each required), skips (77) when a prerequisite is missing, makes
    the run folder and the Journey, lets `prepare(journey, args)` set it up, and returns the exit status.
    `golden` is the folder of the golden pictures (golden/ unless given)."""
    global GOLDEN
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__.splitlines()[0])
    parser.add_argument("--nuvio", required=True, help="the program to run")
    for flag, text in extra:
        parser.add_argument(flag, required=True, help=text)
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    args = parser.parse_args()
    missing = missing_prerequisite()
    if missing:
        print("%s skipped: %s" % (name, missing))
        return 77
    if golden:
        GOLDEN = golden
        os.makedirs(GOLDEN, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="nuvio-%s-" % name.replace(" ", "-"))
    print("%s run folder: %s" % (name, folder))
    journey = Journey(os.path.abspath(args.nuvio), folder)
    # No JACK server but the journey's own (a MIDI journey's prepare names it): a server beside the test,
    # the user's or another run's, may end at any moment, and the program's clients on it with it.
    os.environ.update(JACK_DEFAULT_SERVER="nuvio-none-%d" % os.getpid(), JACK_NO_START_SERVER="1")
    if prepare:
        prepare(journey, args)
    return run_steps(journey, steps or STEPS, folder, args.keep)


if __name__ == "__main__":
    sys.exit(main())
