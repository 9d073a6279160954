#!/usr/bin/python3
"""The running program's CPU at rest, with and without a controller plugged in, thread by thread.

A measuring tool, not a test: it starts the program as midi_controller.py does (private Xvfb, its own
HOME and ALSA configuration, a private JACK server on its dummy driver), loads a song on deck A and
leaves the decks stopped. Then, ROUNDS times, it measures a WINDOW-second stretch without a controller
and one with the scripted MixTrack Pro II plugged in (unplugged again after it), each after a few
seconds of settling. Each stretch prints the program's CPU in percent of one core and, per thread
(named threads by name, the others by id), its CPU and its context switches per second, read from
/proc/<pid>/task/*; the end prints the medians of the two states. Alternating short stretches keep
the machine's other load about equal for both states; compare medians of several rounds.

Run: idle_cpu.py --nuvio PATH [--keep]   (a Release build measures what a user runs)
  ROUNDS (default 3), WINDOW seconds (default 30), PERIOD JACK frames per cycle (default 256)
"""

import collections
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as M  # noqa: E402

WINDOW = float(os.environ.get("WINDOW", "30"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
M.JACKD_OPTIONS = ["--no-realtime", "-t", "10000", "-n", M.SERVER, "-d", "dummy", "-r", "48000", "-p",
                   os.environ.get("PERIOD", "256")]
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def threads(pid):
    """Thread id -> (name, CPU ticks, context switches) of every thread of `pid`."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat, open("/proc/%d/task/%s/status" % (pid, tid)) as status:
                line, lines = stat.read(), status.read().splitlines()
        except OSError:
            continue  # the thread ended meanwhile
        fields = line[line.rindex(")") + 2:].split()
        switches = sum(int(text.split()[1]) for text in lines if "ctxt_switches" in text)
        found[tid] = (line[line.index("(") + 1:line.rindex(")")], int(fields[11]) + int(fields[12]), switches)
    return found


def measure(pid, seconds, program):
    """The program's CPU (% of a core) over `seconds`, and per thread [CPU %, switches per second]."""
    before, start = threads(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = threads(pid), time.monotonic() - start
    per = collections.defaultdict(lambda: [0.0, 0.0])
    for tid, (name, ticks, switches) in after.items():
        _, ticks0, switches0 = before.get(tid, (name, 0, 0))
        key = name + ":" + tid if name == program else name
        per[key][0] += (ticks - ticks0) / TICKS_PER_SECOND / elapsed * 100
        per[key][1] += (switches - switches0) / elapsed
    return sum(cpu for cpu, _ in per.values()), per


def step_measure_at_rest_with_and_without_a_controller(j):
    M.step_a_song_is_on_deck_a(j)
    pid = j.nuvio.process.pid
    program = os.path.basename(j.binary)[:15]
    totals = {"without": [], "with": []}
    for _ in range(ROUNDS):
        for state in ("without", "with"):
            if state == "with":
                M.step_a_controller_plugged_in_is_recognised_and_lights_its_lamps(j)
            time.sleep(5)
            total, per = measure(pid, WINDOW, program)
            totals[state].append(total)
            busiest = sorted(per.items(), key=lambda item: -item[1][0])
            print("%-7s %5.2f %%  load %4.1f  %s" % (state, total, os.getloadavg()[0], "  ".join(
                "%s %.2f%%/%.0f" % (name, cpu, switches) for name, (cpu, switches) in busiest
                if cpu >= 0.05 or switches >= 1)), flush=True)
            if state == "with":
                j.controller.say("close")
                j.controller.read_until("closed")
                j.controller.stop()
                j.controller = None
    print("median without %.2f %%, with %.2f %%" % (statistics.median(totals["without"]),
                                                    statistics.median(totals["with"])))


if __name__ == "__main__":
    sys.exit(J.main("idle_cpu", [step_measure_at_rest_with_and_without_a_controller], prepare=M.prepare))
