#!/usr/bin/python3
"""The running program's cost, measured in one run under Xvfb (no window manager).

Figures, each beside the same figure with the window unmapped (hidden) as the floor that drawing adds to:
- start-up time to the first drawn frame (a window that is no longer black) with a library of
  --songs songs (10,000 by default), imported by the program itself in a preparing run;
- CPU of the whole process and of its main (GUI) thread while the main screen is shown and nothing
  happens (goal: under 2 % of one core), the median of --rest-spans spans in a row, with the part the
  audio output thread spends in the kernel writing into the device (here the pacer's pipe);
- CPU with two decks loaded and playing through the computer's output, their waveforms scrolling (goal:
  the GUI thread under 25 % of one core for two playing decks, and under 1 % with the window hidden, when
  nothing is drawn);
- CPU with four decks playing in the 4-deck view: the two songs of the step before play on, decks C and D
  get the first song as well and play (goal: the GUI thread under 8 % of one core shown, under 1 % hidden);
- CPU at rest again after that: the decks stopped with their songs loaded (the main screen after a set);
- resident memory at rest, with two decks playing and with four decks playing.
Beside each of the busiest other threads stands how often it woke (context switches per second).

The preparing run imports the songs and waits until the background analysis of the new songs is
over before it quits; the measured run then waits again for any start-up work to end, so the rest
figures are rest.

The audio goes to ALSA's null device through a pacer (tests/journey/pacer.py), so the stream runs in
real time as on a sound card. The stream's thread runs at real-time priority when the system allows it;
on some virtual machines a real-time thread's writes into a pipe cost up to 4 % of a core in the kernel,
switching on and off every few tens of seconds (a bare writer under `chrt -r` shows the same), which is
why the rest figures show that part; --no-realtime measures without it. The songs are hard links of two generated MP3 files, so a large library
costs no disk space.

Run on a release build (cmake -DCMAKE_BUILD_TYPE=Release -DNUVIO_BENCH=ON), for example
    cmake --build build/bench --target app_idle_bench
or  bench/app_idle_bench.py --nuvio build/bench/app/nuvio [--seconds 10] [--songs 10000] [--keep]
With --home DIR the run uses (and keeps) that HOME: the first run imports the library there (about ten
minutes for 10,000 songs), later runs find it and go straight to the measured run.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

TITLE = "^Vorlan DJ nuvio$"
HERE = os.path.dirname(os.path.abspath(__file__))
PACER = os.path.join(HERE, "..", "tests", "journey", "pacer.py")
SAMPLE_RATE = 44100
# Places on the main screen, in pixels of a 1024 x 700 window (the journey tests' screen), scaled to the
# window: "All..." at the top of the crate tree, the track list's first row and the two decks' play
# buttons in the horizontal view; the view buttons; in the 4-deck view the track list's first row, the
# four play buttons and a free place on the panels of decks C and D (where a dragged song loads).
LAYOUT_SIZE = (1024.0, 700.0)
ALL_SONGS = (50, 508)
FIRST_ROW = (300, 527)
PLAY_A = (48, 298)
PLAY_B = (701, 298)
VIEW_HORIZONTAL = (287, 18)
VIEW_4DECK = (403, 18)
FIRST_ROW_4DECK = (300, 626)
PLAY_4DECK = {"A": (48, 237), "B": (701, 237), "C": (48, 524), "D": (766, 524)}
PANEL_C = (150, 440)
PANEL_D = (880, 440)


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


def start_xvfb(size):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return server, ":" + number


def write_alsa_config(folder):
    """ALSA's default device plays into a raw file in real time; its input is silent."""
    conf = os.path.join(folder, "asound.conf")
    with open(conf, "w") as out:
        out.write('pcm.default { type asym\n'
                  '  capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero" format "raw" }\n'
                  '  playback.pcm { type file slave.pcm { type null } format "raw"\n'
                  '    file "|/usr/bin/python3 %s %s/out.raw %d" } }\n' % (PACER, folder, 2 * 4 * SAMPLE_RATE))
    return conf


def make_library(auto_import, count):
    """`count` songs in a folder of the program's Auto Import folder: hard links of two 5-minute MP3 files."""
    folder = os.path.join(auto_import, "Bench Library")
    os.makedirs(folder)
    sources = []
    for n, tone in enumerate((440, 550)):
        path = os.path.join(auto_import, "..", "source%d.mp3" % n)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=%d:d=300" % tone, "-ac", "2",
                        "-b:a", "128k", "-metadata", "title=Bench Tone %d" % tone, path], check=True)
        sources.append(path)
    for n in range(count):
        os.link(sources[n % 2], os.path.join(folder, "%05d Bench Song.mp3" % n))


def cpu_seconds(stat_path, kernel_only=False):
    """utime + stime (or stime alone) of a /proc stat file, in seconds."""
    with open(stat_path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = int(fields[12]) if kernel_only else int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def output_thread_kernel(pid):
    """Kernel CPU seconds of the audio output thread (the stream's writes into the device), 0 if absent."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm:
                if comm.read().strip() == "AudioOutput":
                    return cpu_seconds("/proc/%d/task/%s/stat" % (pid, tid), kernel_only=True)
        except OSError:
            pass
    return 0.0


def context_switches(status_path):
    """Voluntary and involuntary context switches of a /proc status file: how often the thread woke."""
    count = 0
    with open(status_path) as status:
        for line in status:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                count += int(line.split()[1])
    return count


def thread_times(pid):
    """{(tid, name): (cpu seconds, context switches)} of every thread of the process."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm:
                name = comm.read().strip()
            times[(tid, name)] = (cpu_seconds("/proc/%d/task/%s/stat" % (pid, tid)),
                                  context_switches("/proc/%d/task/%s/status" % (pid, tid)))
        except OSError:
            pass
    return times


def cpu_percent(pid, seconds):
    """Percent of one core used by the process, by its main thread, and by its busiest other threads
    (with their wake-ups per second) over `seconds`."""
    process, main = "/proc/%d/stat" % pid, "/proc/%d/task/%d/stat" % (pid, pid)
    threads0 = thread_times(pid)
    k0 = output_thread_kernel(pid)
    p0, m0, t0 = cpu_seconds(process), cpu_seconds(main), time.monotonic()
    time.sleep(seconds)
    p1, m1, t1 = cpu_seconds(process), cpu_seconds(main), time.monotonic()
    k1 = output_thread_kernel(pid)
    threads1 = thread_times(pid)
    span = t1 - t0
    busy = sorted(((100 * (threads1[k][0] - threads0.get(k, (0, 0))[0]) / span, k[1],
                    (threads1[k][1] - threads0.get(k, (0, 0))[1]) / span) for k in threads1
                   if k[0] != str(pid)), reverse=True)
    return (100 * (p1 - p0) / span, 100 * (m1 - m0) / span, [b for b in busy[:4] if b[0] >= 0.05],
            100 * max(0.0, k1 - k0) / span)


def median_of(pid, seconds, windows):
    """cpu_percent over `windows` spans of `seconds` in a row: the span of median process CPU, and the
    lowest and highest process figure."""
    spans = sorted((cpu_percent(pid, seconds) for _ in range(windows)), key=lambda figures: figures[0])
    return spans[len(spans) // 2], spans[0][0], spans[-1][0]


def settle(pid, limit):
    """Waits until start-up work (library load, the analysis of new songs) is over: the process uses
    under 5 % of a core over three spans of two seconds in a row, after at least 5 s and at most
    `limit` s. Returns: the seconds waited and whether the work was over."""
    began = time.monotonic()
    time.sleep(5)
    quiet = 0
    while time.monotonic() - began < limit:
        quiet = quiet + 1 if cpu_percent(pid, 2.0)[0] < 5.0 else 0
        if quiet == 3:
            return time.monotonic() - began, True
    return time.monotonic() - began, False


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Program:
    def __init__(self, command, env, log):
        self.began = time.monotonic()
        with open(log, "w") as errors:
            self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        self.window = ""
        retried = False
        while not self.window and time.monotonic() - self.began < 60:
            if self.process.poll() is not None:
                # On a loaded machine the window is now and then refused at start-up (status 1 before
                # anything else runs): one more try.
                if self.process.returncode == 1 and not retried:
                    print("nuvio could not open its window (status 1); starting it again")
                    retried = True
                    self.began = time.monotonic()
                    with open(log, "a") as errors:
                        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)
                    continue
                sys.exit("nuvio ended during start-up with status %d (its messages: %s)" % (self.process.returncode, log))
            found = run("xdotool", "search", "--name", TITLE).split()
            self.window = found[0] if found else ""
            time.sleep(0.01)
        if not self.window:
            sys.exit("no nuvio window within 60 s")
        geometry = dict(line.strip().split("=") for line in run("xdotool", "getwindowgeometry", "--shell",
                                                                 self.window).split())
        self.width, self.height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])

    def first_frame(self, shot):
        """Seconds from the start to the first frame that is not black."""
        while time.monotonic() - self.began < 120:
            run("import", "-window", self.window, shot)
            mean = run("identify", "-format", "%[fx:mean]", shot)
            if mean and float(mean) > 0.02:
                return time.monotonic() - self.began
            time.sleep(0.02)
        return float("nan")

    def click(self, where):
        x = int(where[0] * self.width / LAYOUT_SIZE[0])
        y = int(where[1] * self.height / LAYOUT_SIZE[1])
        run("xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1")
        time.sleep(0.5)

    def drag(self, start, end, steps=8):
        points = [(int((start[0] + (end[0] - start[0]) * n / steps) * self.width / LAYOUT_SIZE[0]),
                   int((start[1] + (end[1] - start[1]) * n / steps) * self.height / LAYOUT_SIZE[1]))
                  for n in range(steps + 1)]
        run("xdotool", "mousemove", "--window", self.window, str(points[0][0]), str(points[0][1]), "mousedown", "1")
        for x, y in points[1:]:
            time.sleep(0.05)
            run("xdotool", "mousemove", "--window", self.window, str(x), str(y))
        time.sleep(0.3)
        run("xdotool", "mouseup", "1")
        time.sleep(0.8)

    def key(self, *keys):
        run("xdotool", "key", "--window", self.window, "--clearmodifiers", *keys)
        time.sleep(0.5)

    def quit(self):
        self.key("ctrl+q")
        self.key("y")
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wait_for_import(database, count, timeout):
    """Waits until the library file has stopped growing for 5 s after reaching a size that `count`
    songs need at least."""
    end = time.monotonic() + timeout
    last, steady = -1, time.monotonic()
    while time.monotonic() < end:
        size = os.path.getsize(database) if os.path.exists(database) else 0
        if size != last:
            last, steady = size, time.monotonic()
        elif size > count * 50 and time.monotonic() - steady > 5:
            return size
        time.sleep(0.5)
    return last


def waveform_moves(program, folder):
    """The waveform area changes between two pictures 0.5 s apart."""
    shots = []
    for n in range(2):
        shot = os.path.join(folder, "wave%d.png" % n)
        run("import", "-window", program.window, "-crop",
            "%dx%d+0+%d" % (program.width, int(0.2 * program.height), int(0.05 * program.height)), shot)
        shots.append(shot)
        time.sleep(0.5)
    result = subprocess.run(["compare", "-metric", "AE", shots[0], shots[1], "/dev/null"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        return float(result.stderr.split()[0]) > 100
    except (IndexError, ValueError):
        return False


def playing_tones(path, seconds=1.0):
    """Which of the two songs (440 Hz deck material, 550 Hz) sound in the last `seconds` of the output."""
    import numpy

    raw = numpy.fromfile(path, dtype="<f4")
    tail = raw[-int(seconds * SAMPLE_RATE * 2):][::2].astype(numpy.float64)
    if len(tail) < SAMPLE_RATE // 2:
        return []
    spectrum = numpy.abs(numpy.fft.rfft(tail * numpy.hanning(len(tail))))
    frequencies = numpy.fft.rfftfreq(len(tail), 1.0 / SAMPLE_RATE)
    floor = numpy.median(spectrum) * 100 + 1e-9
    found = []
    for tone in (440, 550):
        near = numpy.abs(frequencies - tone) < 5
        if spectrum[near].max() > floor:
            found.append("%d Hz" % tone)
    return found


def silent_tail(path, seconds=1.0):
    """Whether the last `seconds` of the output are digital silence (every sample +0.0)."""
    import numpy

    raw = numpy.fromfile(path, dtype="<u4")
    tail = raw[-int(seconds * SAMPLE_RATE * 2):]
    return len(tail) > 0 and not tail.any()


def profile(pid, path, seconds):
    """Records the main (GUI) thread with perf for `seconds`."""
    subprocess.run(["perf", "record", "-q", "--call-graph", "dwarf,16384", "-o", path, "-t", str(pid), "--", "sleep", str(seconds)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def show(label, figures):
    cpu, gui, busy, _ = figures
    others = ", ".join("%s %.1f %% %.0f/s" % (name, value, wakes) for value, name, wakes in busy)
    print("  %-34s %7.2f %% of one core (GUI thread %.2f %%%s)" % (label, cpu, gui,
                                                                     "; " + others if others else ""))


def show_median(label, measured, windows, seconds):
    """A rest figure as the median of several spans, with their range and the part of the median span
    that the output thread spent in the kernel writing into the device."""
    figures, lowest, highest = measured
    show(label, figures)
    print("    median of %d spans of %.0f s (lowest %.2f %%, highest %.2f %%); of the median span, %.2f %% is the "
          "output thread in the kernel (its writes into the device)" % (windows, seconds, lowest, highest,
                                                                         figures[3]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nuvio", required=True)
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each CPU measurement")
    parser.add_argument("--size", default="1024x700", help="the Xvfb screen")
    parser.add_argument("--songs", type=int, default=10000, help="songs in the library")
    parser.add_argument("--rest-spans", type=int, default=5,
                        help="spans measured in a row for each rest figure (their median is shown)")
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    parser.add_argument("--settle", type=float, default=3600.0,
                        help="longest wait for the analysis of new songs (preparing run) and for start-up "
                        "work (measured run) to end")
    parser.add_argument("--home", help="the HOME to use and keep; its library is imported only when missing")
    parser.add_argument("--perf", metavar="FILE", help="also record the GUI thread with perf at rest, while "
                        "playing, with four decks playing and after the stop, window shown (FILE-rest, "
                        "FILE-playing, FILE-playing4, FILE-stopped)")
    parser.add_argument("--no-realtime", action="store_true",
                        help="run the program without the right to real-time scheduling, as a desktop user "
                        "outside the audio group runs it (its threads then run at normal priority)")
    args = parser.parse_args()
    # The process keeps its pid through both programs (each execs the next).
    command = (["prlimit", "--rtprio=0:0", "setpriv", "--bounding-set=-sys_nice"] if args.no_realtime else []) + \
        [args.nuvio]
    for tool in ("Xvfb", "xdotool", "import", "identify", "compare", "ffmpeg") + \
            (("prlimit", "setpriv") if args.no_realtime else ()):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)

    folder = tempfile.mkdtemp(prefix="nuvio-bench-")
    home = os.path.abspath(args.home) if args.home else os.path.join(folder, "home")
    support = os.path.join(home, "Music", "_Vorlan_")
    prepared = os.path.exists(os.path.join(support, "database V2"))
    if not prepared:
        os.makedirs(os.path.join(support, "Auto Import"))
        make_library(os.path.join(support, "Auto Import"), args.songs)
    server, display = start_xvfb(args.size)
    env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "DBUS_"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY=display, SDL_VIDEODRIVER="x11",
               ALSA_CONFIG_PATH=write_alsa_config(folder),
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/nuvio-bench-bus")
    os.environ["DISPLAY"] = display
    program = None
    try:
        # The preparing run imports the songs and saves the library.
        if prepared:
            print("library of %s found (library file %.1f MB)"
                  % (home, os.path.getsize(os.path.join(support, "database V2")) / 1e6))
        else:
            began = time.monotonic()
            program = Program(command, env, os.path.join(folder, "stderr-import.txt"))
            size = wait_for_import(os.path.join(support, "database V2"), args.songs, 600)
            imported = time.monotonic() - began
            analysed, over = settle(program.process.pid, args.settle)
            status = program.quit()
            program.kill()
            print("library of %d songs imported in %.0f s, analysed %s %.0f s later (library file %.1f MB, "
                  "exit status %s)" % (args.songs, imported, "" if over else "NOT over", analysed, size / 1e6,
                                       status))

        # The measured run.
        program = Program(command, env, os.path.join(folder, "stderr-measured.txt"))
        first_frame = program.first_frame(os.path.join(folder, "frame.png"))
        settled, rested = settle(program.process.pid, args.settle)
        idle_measured = median_of(program.process.pid, args.seconds, args.rest_spans)
        idle = idle_measured[0]
        if args.perf:
            profile(program.process.pid, args.perf + "-rest", args.seconds)
        memory_idle = resident_mb(program.process.pid)
        run("xdotool", "windowunmap", program.window)
        time.sleep(1)
        idle_hidden_measured = median_of(program.process.pid, args.seconds, args.rest_spans)
        idle_hidden = idle_hidden_measured[0]
        run("xdotool", "windowmap", program.window)
        time.sleep(1)

        # Two decks: the first song of the whole library on each, then both play buttons.
        program.click(ALL_SONGS)
        time.sleep(2)
        program.click(FIRST_ROW)
        program.key("shift+Left")
        program.click(FIRST_ROW)
        program.key("shift+Right")
        time.sleep(2)
        program.click(PLAY_A)
        program.click(PLAY_B)
        time.sleep(8)  # the songs' analysis (overview, beat strip) finishes
        run("import", "-window", program.window, os.path.join(folder, "playing.png"))
        moving = waveform_moves(program, folder)
        tones = playing_tones(os.path.join(folder, "out.raw"))
        playing = cpu_percent(program.process.pid, args.seconds)
        if args.perf:
            profile(program.process.pid, args.perf + "-playing", args.seconds)
        memory_playing = resident_mb(program.process.pid)
        run("xdotool", "windowunmap", program.window)
        time.sleep(1)
        playing_hidden = cpu_percent(program.process.pid, args.seconds)

        # The 4-deck view: decks C and D get the first song too (dragged onto their panels) and play
        # beside A and B.
        run("xdotool", "windowmap", program.window)
        time.sleep(1)
        program.click(VIEW_4DECK)
        time.sleep(1)
        program.drag(FIRST_ROW_4DECK, PANEL_C)
        program.drag(FIRST_ROW_4DECK, PANEL_D)
        time.sleep(2)
        program.click(PLAY_4DECK["C"])
        program.click(PLAY_4DECK["D"])
        time.sleep(8)
        run("import", "-window", program.window, os.path.join(folder, "playing4.png"))
        moving4 = waveform_moves(program, folder)
        playing4 = cpu_percent(program.process.pid, args.seconds)
        if args.perf:
            profile(program.process.pid, args.perf + "-playing4", args.seconds)
        memory_playing4 = resident_mb(program.process.pid)
        run("xdotool", "windowunmap", program.window)
        time.sleep(1)
        playing4_hidden = cpu_percent(program.process.pid, args.seconds)

        # The play buttons again: the decks stop with their songs loaded. The output must fall silent.
        run("xdotool", "windowmap", program.window)
        time.sleep(1)
        for deck in "ABCD":
            program.click(PLAY_4DECK[deck])
        time.sleep(3)
        stopped_silent = silent_tail(os.path.join(folder, "out.raw"))
        stopped = cpu_percent(program.process.pid, args.seconds)
        if args.perf:
            profile(program.process.pid, args.perf + "-stopped", args.seconds)
        program.click(VIEW_HORIZONTAL)

        print("nuvio on a %s screen, %s, %.0f s per measurement%s"
              % (args.size, "the library of --home" if prepared else "%d songs" % args.songs, args.seconds,
                 ", without real-time scheduling" if args.no_realtime else ""))
        print("  start-up to the first drawn frame  %7.2f s" % first_frame)
        print("  start-up work over after           %7.0f s%s" % (settled, "" if rested else
                                                                 " (NOT over: the rest figures include it)"))
        show_median("CPU at rest, main screen shown", idle_measured, args.rest_spans, args.seconds)
        show_median("CPU at rest, window hidden", idle_hidden_measured, args.rest_spans, args.seconds)
        print("    goal: GUI thread under 1 %% of one core hidden (%s)" % ("met" if idle_hidden[1] < 1.0 else "NOT met"))
        print("    goal: under 2 %% of one core shown (%s)" % ("met" if idle[0] < 2.0 else "NOT met"))
        show("CPU decks playing, shown", playing)
        show("CPU decks playing, hidden", playing_hidden)
        print("    goal: GUI thread under 1 %% of one core hidden (%s)"
              % ("met" if playing_hidden[1] < 1.0 else "NOT met"))
        show("CPU 4 decks playing, 4-deck view", playing4)
        show("CPU 4 decks playing, hidden", playing4_hidden)
        print("    goal: GUI thread under 8 %% of one core shown (%s), under 1 %% hidden (%s); waveforms %s"
              % ("met" if playing4[1] < 8.0 else "NOT met", "met" if playing4_hidden[1] < 1.0 else "NOT met",
                 "scrolling" if moving4 else "NOT scrolling"))
        show("CPU at rest, decks stopped, shown", stopped)
        print("    output after the stop: %s" % ("digital silence" if stopped_silent else "NOT digital silence"))
        print("    goal: GUI thread under 25 %% of one core shown; decks playing: %s; waveforms %s"
              % (" and ".join(tones) or "none", "scrolling" if moving else "NOT scrolling"))
        print("  resident memory at rest            %7.1f MB" % memory_idle)
        print("  resident memory 2 decks playing    %7.1f MB" % memory_playing)
        print("  resident memory 4 decks playing    %7.1f MB" % memory_playing4)
    finally:
        if program:
            program.kill()
        server.terminate()
        server.wait()
        if args.keep:
            print("run folder kept:", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
