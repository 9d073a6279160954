#!/usr/bin/python3
"""The running program's cost at rest, measured in one run under Xvfb (no window manager).

Figures: the start-up time to the first drawn frame (a window that is no longer black), the CPU
time of the whole process and of its main (GUI) thread while the main screen is shown and nothing
happens, the resident memory, and the same CPU figures with the window unmapped (hidden) as the
floor that drawing adds to.

Run on a release build (cmake -DCMAKE_BUILD_TYPE=Release -DNUVIO_BENCH=ON), for example
    cmake --build build/bench --target app_idle_bench
or  bench/app_idle_bench.py --nuvio build/bench/app/nuvio [--seconds 10] [--size 1920x1080]
Goal: idle CPU under 2 % of one core with the main screen shown.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

TITLE = "^Vorlan DJ nuvio$"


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


def cpu_seconds(stat_path):
    """utime + stime of a /proc stat file, in seconds."""
    with open(stat_path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_percent(pid, seconds):
    """Percent of one core used by the process and by its main thread over `seconds`."""
    process, main = "/proc/%d/stat" % pid, "/proc/%d/task/%d/stat" % (pid, pid)
    p0, m0, t0 = cpu_seconds(process), cpu_seconds(main), time.monotonic()
    time.sleep(seconds)
    p1, m1, t1 = cpu_seconds(process), cpu_seconds(main), time.monotonic()
    return 100 * (p1 - p0) / (t1 - t0), 100 * (m1 - m0) / (t1 - t0)


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nuvio", required=True)
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each CPU measurement")
    parser.add_argument("--size", default="1920x1080", help="the Xvfb screen")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "import", "identify"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)

    home = tempfile.mkdtemp(prefix="nuvio-bench-")
    os.makedirs(os.path.join(home, "Music"))
    server, display = start_xvfb(args.size)
    env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "DBUS_"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY=display, SDL_VIDEODRIVER="x11",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/nuvio-bench-bus")
    os.environ["DISPLAY"] = display
    began = time.monotonic()
    program = subprocess.Popen([args.nuvio], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = ""
        while not window and time.monotonic() - began < 60:
            window = run("xdotool", "search", "--name", TITLE).split()[0:1]
            window = window[0] if window else ""
        shot = os.path.join(home, "frame.png")
        first_frame = None
        while time.monotonic() - began < 60:
            run("import", "-window", window, shot)
            mean = run("identify", "-format", "%[fx:mean]", shot)
            if mean and float(mean) > 0.02:
                first_frame = time.monotonic() - began
                break
            time.sleep(0.05)
        time.sleep(3)  # start-up work (library load, analysis threads) settles
        shown, shown_gui = cpu_percent(program.pid, args.seconds)
        memory = resident_mb(program.pid)
        run("xdotool", "windowunmap", window)
        time.sleep(1)
        hidden, hidden_gui = cpu_percent(program.pid, args.seconds)

        print("nuvio at rest on a %s screen, %.0f s per measurement" % (args.size, args.seconds))
        print("  start-up to the first drawn frame  %8.2f s" % (first_frame or float("nan")))
        print("  CPU, main screen shown             %8.2f %% of one core (GUI thread %.2f %%; goal < 2 %%)"
              % (shown, shown_gui))
        print("  CPU, window hidden (floor)         %8.2f %% of one core (GUI thread %.2f %%)" % (hidden, hidden_gui))
        print("  resident memory                    %8.1f MB" % memory)
    finally:
        program.kill()
        program.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
