#!/usr/bin/python3
"""A MIDI controller plugged into the running program, on a private Xvfb and a private JACK server.

A JACK server on its dummy driver carries the MIDI (no sound card); the program's audio goes to the
journey's captured ALSA output. A scripted controller (tests/midi/scripted_controller.py) opens ports
named like a supported model while the program runs: the program recognises it without a restart,
sends its start-up message and lights its lamps, its play button plays the song on deck A (heard in
the captured output) and the play lamp answers; unplugged, the program runs on and quits cleanly.
Uses the environment and the helpers of journey.py.

Run: midi_controller.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import large_library  # noqa: E402

CONTROLLER = os.path.join(J.HERE, "..", "midi", "scripted_controller.py")
MODEL = "MixTrack Pro II"
STARTUP_SYSEX = "f0 00 01 3f 7f 4b 60 00 04 04 01 00 00 f7"
DECK_A_TITLE = (20, 185, 290, 75)  # deck A's title, artist and overview (x, y, width, height)
TONE = 770  # the song's tone, in Hz
PLAY_A = "90 3b"  # deck A's play button, and its lamp
LIT = "64"  # the value this model's lamps light with
INTERFACE = "controller"  # the raw file of the controller's audio interface
CHANNELS = 4  # the interface takes any channel count: the program opens the 4 its graph uses
# The server's name holds the journey's process id, so journeys running side by side (other build
# trees, parallel ctest) each have their own; the server ends with the journey (see end_with_parent)
# and gives its slot in JACK's table of server names back (see stop_all in prepare).
SERVER = "nuvio-journey-midi-%d" % os.getpid()
# Long cycles (4096 frames, about 85 ms) keep the server's own work small on a loaded machine, and a
# long client time-out (10 s) keeps a client that is starved for a while in the graph. Its cost: a
# client that leaves in the middle of a cycle (the controller unplugged) holds the graph for that long
# ("was not finished"), so the program sees the ports go some seconds late.
JACKD_OPTIONS = ["--no-realtime", "-t", "10000", "-n", SERVER, "-d", "dummy", "-r", "48000", "-p", "4096", "-w",
                 "85333"]


class Controller:
    """The scripted controller: lines to its stdin, the messages it receives read from its stdout.

    A thread of its own reads the lines as they come and hands them over in a queue. (Waiting with
    select() on the pipe and then reading a line is not enough: a burst of lamps arrives as one chunk,
    the buffered reader takes all of it, and the lines after the first wait in that buffer, unseen by
    select(), until the controller prints again.)"""

    def __init__(self, env, errors):
        self.process = subprocess.Popen(["/usr/bin/python3", CONTROLLER, MODEL], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=errors, text=True, bufsize=1)
        self.received = []
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)  # the controller ended

    def say(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def read_until(self, wanted, patience=None):
        """Reads lines until one equals `wanted`. Returns whether it came within `patience` seconds."""
        end = time.time() + (patience or J.PATIENCE)
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.time()))
            except queue.Empty:
                return False
            if line is None:
                self.lines.put(None)
                return False
            self.received.append(line)
            if line == wanted:
                return True

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def add_controller_interface(j):
    """The controller's audio interface, as ALSA names it: a device whose name holds the model's, which
    writes what it plays to a raw file like the journey's other devices."""
    with open(j.alsa, "a") as out:
        out.write('pcm."%s Audio" { type asym\n'
                  '  capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero" format "raw" }\n'
                  '  playback.pcm { type file slave.pcm { type null } format "raw"\n'
                  '    file "|/usr/bin/python3 %s %s/%s.raw %d" } }\n'
                  % (MODEL, os.path.join(J.HERE, "pacer.py"), j.folder, INTERFACE, CHANNELS * 4 * J.SAMPLE_RATE))


def controller_audio(j):
    """What the controller's interface played so far: frames x its first two channels (the master)."""
    return j.audio(INTERFACE, CHANNELS)[:, :2] if os.path.exists(os.path.join(j.folder, INTERFACE + ".raw")) else None


def skip(j, reason):
    print("midi_controller skipped: " + reason)
    j.xvfb.stop()
    raise SystemExit(77)


def end_with_parent():
    """In the child before exec: SIGTERM when the journey dies, so that a server left behind does not
    hold its slot in JACK's small table of server names."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def end_server(server):
    """Asks a JACK server to end; kills it after 10 s (a server waiting on clients that are gone).
    Returns whether it ended by itself."""
    server.terminate()
    try:
        server.wait(10)
        return True
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
        return False


class ClientWatch:
    """Every JACK client that registers on the server while the journey runs, by name (a client of the
    journey's own, with no process callback: JACK never schedules it)."""

    def __init__(self):
        import ctypes
        self.names = []
        self.jack = ctypes.CDLL("libjack.so.0")
        self.jack.jack_client_open.restype = ctypes.c_void_p
        self.jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        registered = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p)
        self.jack.jack_set_client_registration_callback.argtypes = [ctypes.c_void_p, registered, ctypes.c_void_p]
        self.jack.jack_activate.argtypes = [ctypes.c_void_p]
        self.jack.jack_client_close.argtypes = [ctypes.c_void_p]

        def on_client(name, came, _):
            if came:
                self.names.append(name.decode())

        self.callback = registered(on_client)
        self.client = self.jack.jack_client_open(b"journey watch", 1, None)  # JackNoStartServer
        if not self.client or self.jack.jack_set_client_registration_callback(self.client, self.callback, None) or \
                self.jack.jack_activate(self.client):
            raise RuntimeError("the journey could not watch the JACK server's clients")

    def close(self):
        if self.client:
            self.jack.jack_client_close(self.client)
            self.client = None


def prepare(j, _args):
    """A JACK server of the journey's own, used by the program and the controller alike."""
    for tool in ("jackd", "jack_wait"):
        if not shutil.which(tool):
            skip(j, "%s is not installed (jackd2)" % tool)
    try:
        import rtmidi  # noqa: F401
    except ImportError:
        skip(j, "python3-rtmidi is not installed")
    add_controller_interface(j)
    os.environ.update(JACK_DEFAULT_SERVER=SERVER, JACK_NO_AUDIO_RESERVATION="1")
    j.jack_errors = open(os.path.join(j.folder, "jackd.txt"), "w")
    j.jackd = subprocess.Popen(["jackd"] + JACKD_OPTIONS, stdout=j.jack_errors, stderr=j.jack_errors,
                               preexec_fn=end_with_parent)
    waited = J.run("jack_wait", "-s", SERVER, "-w", "-t", str(int(J.PATIENCE)), check=False)
    if j.jackd.poll() is not None or waited.returncode != 0:
        j.jackd.kill()
        j.jackd.wait()
        skip(j, "jackd -d dummy did not start (see %s)" % j.jack_errors.name)
    j.controller = None
    j.clients = ClientWatch()
    stop = j.stop

    def stop_all():
        try:
            stop()
        finally:
            if j.controller:
                j.controller.stop()
            j.clients.close()
            if not end_server(j.jackd):
                # Killed, the server kept its slot in JACK's table of server names (eight for all the
                # user's servers), and a slot is given back only to a server of the same name: one
                # more short run of that name frees it.
                again = subprocess.Popen(["jackd"] + JACKD_OPTIONS, stdout=j.jack_errors, stderr=j.jack_errors,
                                         preexec_fn=end_with_parent)
                J.run("jack_wait", "-s", SERVER, "-w", "-t", "10", check=False)
                end_server(again)
            j.jack_errors.close()

    j.stop = stop_all


def make_long_song(j):
    """A minute of one tone, tagged: long enough to play through every step."""
    from mutagen.easyid3 import EasyID3

    wav = os.path.join(j.folder, "long.wav")
    J.run("sox", "-n", "-r", str(J.SAMPLE_RATE), "-c", "2", "-b", "16", wav, "synth", "60", "sine", str(TONE), "gain",
          "-9")
    path = os.path.join(j.music, "Long Tone.mp3")
    J.run("lame", "--quiet", "-b", "128", wav, path)
    os.remove(wav)
    tags = EasyID3()
    tags["title"] = "Long Tone"
    tags["artist"] = "Test Artist"
    tags.save(path)
    return path


def write_library(j, path):
    """The library file with the one song, its tags counting as read."""
    payload = (large_library.text("ttyp", "mp3") + large_library.text("pfil", path.lstrip("/"))
               + large_library.text("tsng", "Long Tone") + large_library.text("tart", "Test Artist")
               + large_library.field("bhrt", b"\x01"))
    os.makedirs(j.library_folder(), exist_ok=True)
    with open(os.path.join(j.library_folder(), "database V2"), "wb") as out:
        out.write(large_library.text("vrsn", "2.0/Vorlan Dravon Database") + large_library.field("otrk", payload))


def heard_in(samples, seconds=0.5):
    """Whether the last `seconds` of `samples` are the song's tone, audibly."""
    if samples is None or len(samples) < J.SAMPLE_RATE * seconds:
        return False
    tone, level = J.dominant_tone(samples[-int(J.SAMPLE_RATE * seconds):])
    return abs(tone - TONE) < 10 and level > 0.01


def describe(samples):
    if samples is None or not len(samples):
        return "nothing"
    return "%.0f Hz at RMS %.4f" % J.dominant_tone(samples[-J.SAMPLE_RATE // 2:])


def step_a_song_is_on_deck_a(j):
    write_library(j, make_long_song(j))
    j.start()
    empty = j.screenshot("deck_a_empty", DECK_A_TITLE)
    J.search(j, "Long")
    j.click(*J.FIRST_ROW)
    j.key("shift+Left")
    J.search(j, "")

    def loaded():
        shown = j.screenshot("deck_a_loaded", DECK_A_TITLE)
        return (J.pixels_changed(empty, shown) or 0) > 200

    j.wait_until(loaded, "the song did not load onto deck A")


def step_a_controller_plugged_in_is_recognised_and_lights_its_lamps(j):
    errors = open(os.path.join(j.folder, "controller.txt"), "w")
    j.controller = Controller(dict(os.environ), errors)
    j.check(j.controller.read_until("ready"), "python3-rtmidi's controller did not open its ports")
    j.check(j.controller.read_until("in " + STARTUP_SYSEX),
            "the program did not send the controller's start-up message; it received: %r" % j.controller.received)
    j.check(j.controller.read_until("in %s 00" % PLAY_A),
            "deck A's play lamp was not sent after the start-up message; the controller received: %r"
            % j.controller.received)
    # The screen followed the hardware without the user doing anything: no controller at the start,
    # then the model's own set-up.
    log = os.path.join(j.library_folder(), "Controller.log")

    def set_ups():
        return open(log).read().splitlines() if os.path.exists(log) else []

    j.wait_until(lambda: "Screen set up for " + MODEL in set_ups(),
                 lambda _: "the screen was not set up for the controller; Controller.log holds %r" % set_ups())
    j.check(set_ups()[0] == "Screen set up for no controller",
            "the screen's first set-up was not the one for no controller: %r" % set_ups())


def step_its_play_button_plays_deck_a_on_its_interface_and_the_lamp_answers(j):
    j.controller.say("send %s 7f" % PLAY_A)
    j.controller.say("send %s 00" % PLAY_A)
    j.wait_until(lambda: heard_in(controller_audio(j)),
                 lambda _: "the controller's play button did not play deck A on the controller's interface: %s "
                 "(the song is %d Hz)" % (describe(controller_audio(j)), TONE))
    j.check(j.controller.read_until("in %s %s" % (PLAY_A, LIT)),
            "deck A's play lamp did not light while it played; the controller received: %r"
            % j.controller.received[-10:])
    # The program plays through ALSA devices only: its audio library keeps no JACK client of its own,
    # which JACK would wake in every period. Its MIDI clients are there.
    j.check(any(name.startswith("nuvio") for name in j.clients.names) and "PortAudio" not in j.clients.names,
            "the program's JACK clients were %r" % j.clients.names)


def step_unplugged_the_deck_plays_on_on_the_computer_and_the_program_quits_cleanly(j):
    j.controller.say("close")
    j.check(j.controller.read_until("closed"), "the controller did not close its ports")
    j.controller.say("quit")
    # Without its controller the program goes back to the computer's output, and deck A plays on there.
    j.wait_until(lambda: heard_in(j.audio()),
                 lambda _: "deck A is not heard on the computer's output after the unplugging: %s" % describe(j.audio()))
    j.quit_through_exit_screen()


STEPS = [
    step_a_song_is_on_deck_a,
    step_a_controller_plugged_in_is_recognised_and_lights_its_lamps,
    step_its_play_button_plays_deck_a_on_its_interface_and_the_lamp_answers,
    step_unplugged_the_deck_plays_on_on_the_computer_and_the_program_quits_cleanly,
]

if __name__ == "__main__":
    sys.exit(J.main("midi_controller", STEPS, prepare=prepare))
