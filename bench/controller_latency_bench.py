#!/usr/bin/python3
"""Controller play to audio and to lamp: from a controller's play press to the first sound its audio interface
is handed, and to the play lamp's message reaching the controller.

The program runs under Xvfb with deck A loaded; a JACK server on its dummy driver (--period frames, 256
by default) carries the MIDI of a scripted controller (tests/midi/scripted_controller.py, the model of
the midi_controller journey), whose audio interface opens with the output buffer of --buffer frames
(256 by default, the "Audio_Buffer_Size_Samples" preference). The interface's ALSA device pipes what it
plays into this script's sink (--sink): a pipe of one page and a reader that keeps at most one buffer
ahead of real time, so a sample reaches the sink about when the program hands it to the device. Each
round presses play at a random moment, takes the time until the sink hears sound, then presses again to
stop and waits for silence. Printed: median and percentiles, beside the floor (one JACK period plus one
output buffer) and the goal (median under 15 ms).

Run on a release build, for example
    bench/controller_latency_bench.py --nuvio build/bench/app/nuvio [--rounds 40] [--buffer 256]
Exit status 77 when a tool is missing (jackd2, python3-rtmidi).
"""

import argparse
import os
import queue
import random
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "journey"))

F_SETPIPE_SZ = 1031
QUIET_RUN = 2048  # frames without sound that count as silence


def sink(log_path, channels, rate, ahead_frames):
    """Reads the interface's raw float samples from stdin no faster than real time (at most
    `ahead_frames` ahead) and logs each change between silence and sound with its arrival time."""
    import errno
    import fcntl
    import struct

    frame_bytes = 4 * channels
    log = open(log_path, "w")
    start = time.monotonic()
    frames = 0
    pending = b""
    sounding = False
    quiet = 0
    # The pipe shrinks to one page only while it holds less than that, and by the time this script runs
    # the program has filled the pipe's default 64 KiB (23 ms of 16 channels between it and the sink).
    # So: a read of all it holds, then the shrink at once, before the program writes again; what came
    # before the shrink counts as the past.
    shrunk = False
    while True:
        data = sys.stdin.buffer.read1(4096 if shrunk else 1 << 20)
        if not shrunk:
            try:
                fcntl.fcntl(0, F_SETPIPE_SZ, 4096)
                shrunk = True
            except OSError as error:
                shrunk = error.errno != errno.EBUSY  # another refusal: the pipe stays as it is
            if shrunk:
                start, frames = time.monotonic(), -len(data) // frame_bytes
        if not data:
            break
        now = time.monotonic()
        pending += data
        whole = len(pending) // frame_bytes
        block, pending = pending[:whole * frame_bytes], pending[whole * frame_bytes:]
        values = struct.unpack("<%df" % (whole * channels), block)
        for f in range(whole):
            loud = abs(values[f * channels]) > 1e-4 or abs(values[f * channels + 1]) > 1e-4
            # A tone passes near zero now and then: silence is a run of quiet frames.
            quiet = 0 if loud else quiet + 1
            if loud and not sounding:
                sounding = True
                log.write("sound %.6f\n" % now)
                log.flush()
            elif sounding and quiet >= QUIET_RUN:
                sounding = False
                log.write("silence %.6f\n" % now)
                log.flush()
        frames += whole
        ahead = frames / rate - (time.monotonic() - start)
        if shrunk and ahead > ahead_frames / rate:
            time.sleep(ahead - ahead_frames / rate)


def events_after(log_path, kind, after):
    """The first `kind` event logged after `after`, or None."""
    if not os.path.exists(log_path):
        return None
    with open(log_path) as log:
        for line in log:
            words = line.split()
            if len(words) == 2 and words[0] == kind and float(words[1]) > after:
                return float(words[1])
    return None


def wait_for(log_path, kind, after, patience):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        found = events_after(log_path, kind, after)
        if found is not None:
            return found
        time.sleep(0.002)
    return None


def lamp_after(controller, wanted, patience):
    """The time the controller's next line `wanted` came (lines read by its own reader thread), or None."""
    end = time.monotonic() + patience
    while True:
        try:
            line = controller.lines.get(timeout=max(0.0, end - time.monotonic()))
        except queue.Empty:
            return None
        if line is None:
            return None
        if line == wanted:
            return time.monotonic()


def drain(controller):
    while True:
        try:
            controller.lines.get_nowait()
        except queue.Empty:
            return


def report(title, figures, floor, goal):
    figures = sorted(figures)

    def percentile(p):
        return figures[min(len(figures) - 1, int(p / 100.0 * len(figures)))]

    median = statistics.median(figures)
    print(title)
    print("  ours   median %6.1f ms   p10 %6.1f   p90 %6.1f   min %6.1f   max %6.1f"
          % (median, percentile(10), percentile(90), figures[0], figures[-1]))
    print("  floor  %6.1f ms (%s)" % floor)
    print("  goal   median under %.0f ms: %s" % (goal, "met" if median < goal else "NOT met"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nuvio", required=True)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--period", type=int, default=256, help="the JACK server's period, in frames")
    parser.add_argument("--buffer", type=int, default=256, help="the output buffer, in frames")
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    parser.add_argument("--sink", nargs=4, metavar=("LOG", "CHANNELS", "RATE", "AHEAD"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.sink:
        sink(args.sink[0], int(args.sink[1]), float(args.sink[2]), int(args.sink[3]))
        return 0

    import journey as J
    import midi_controller as MC

    missing = J.missing_prerequisite()
    if missing:
        print("controller_latency_bench skipped: " + missing)
        return 77
    folder = tempfile.mkdtemp(prefix="nuvio-latency-")
    log_path = os.path.join(folder, "onsets.txt")
    MC.JACKD_OPTIONS = ["--no-realtime", "-t", "10000", "-n", MC.SERVER, "-d", "dummy", "-r", "48000", "-p",
                        str(args.period), "-w", str(int(args.period * 1e6 / 48000))]

    def interface_into_sink(j):
        with open(j.alsa, "a") as out:
            out.write('pcm."%s Audio" { type asym\n'
                      '  capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero"'
                      ' format "raw" }\n'
                      '  playback.pcm { type file slave.pcm { type null } format "raw"\n'
                      '    file "|/usr/bin/python3 %s --nuvio - --sink %s %d %d %d" } }\n'
                      % (MC.MODEL, os.path.abspath(__file__), log_path, MC.CHANNELS, J.SAMPLE_RATE, args.buffer))

    MC.add_controller_interface = interface_into_sink
    j = J.Journey(os.path.abspath(args.nuvio), folder)
    latencies = []
    lamps = []
    try:
        MC.prepare(j, args)
        j.write_preferences({"Audio_Buffer_Size_Samples": args.buffer})
        MC.step_a_song_is_on_deck_a(j)
        MC.step_a_controller_plugged_in_is_recognised_and_lights_its_lamps(j)
        time.sleep(2.0)
        for _ in range(args.rounds):
            time.sleep(random.uniform(0.1, 0.4))  # presses fall anywhere in the program's ticks
            drain(j.controller)
            pressed = time.monotonic()
            j.controller.say("send %s 7f" % MC.PLAY_A)
            j.controller.say("send %s 00" % MC.PLAY_A)
            lit = lamp_after(j.controller, "in %s %s" % (MC.PLAY_A, MC.LIT), 5.0)
            if lit is not None:
                lamps.append(1000.0 * (lit - pressed))
            heard = wait_for(log_path, "sound", pressed, 5.0)
            if heard is None:
                print("no sound within 5 s of a play press; stopped after %d rounds" % len(latencies))
                break
            latencies.append(1000.0 * (heard - pressed))
            time.sleep(0.3)
            stopped = time.monotonic()
            j.controller.say("send %s 7f" % MC.PLAY_A)
            j.controller.say("send %s 00" % MC.PLAY_A)
            if wait_for(log_path, "silence", stopped, 10.0) is None:
                print("the deck did not fall silent after its second press; stopped")
                break
    finally:
        j.stop()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    if not latencies:
        print("no figures")
        return 1
    period_ms = 1000.0 * args.period / 48000.0
    report("controller play to audio, JACK period %d frames, output buffer %d frames, %d presses"
           % (args.period, args.buffer, len(latencies)), latencies,
           (period_ms + 1000.0 * args.buffer / float(J.SAMPLE_RATE), "one JACK period plus one output buffer"), 15.0)
    if lamps:
        # The press and the lamp each cross the server once; the lamp leaves with the next output flush.
        report("controller play to its lamp, %d presses" % len(lamps), lamps,
               (2.0 * period_ms, "two JACK periods"), 20.0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
