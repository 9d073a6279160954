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

The floor: in a third stretch of each round (the program again without a controller), a bare JACK
client whose process callback does nothing runs on the same server; its own CPU and context switches
are printed (what any client woken in every period costs on this machine and server), then the
program's figures of that stretch. In a fourth stretch (the program again without a controller), a
scripted controller under a name the program does not know runs, and the bare client opens one MIDI
input and one MIDI output connected to that controller's ports and does in every period what any JACK
MIDI client must (takes both port buffers, counts the input's events, clears the output): the floor of
a client connected as the program's MIDI ports are to a controller (graph order, port buffers). The
medians at the end include both floors and the program's JACK MIDI thread with the controller.

Run: idle_cpu.py --nuvio PATH [--keep]   (a Release build measures what a user runs)
  ROUNDS (default 3), WINDOW seconds (default 30), PERIOD JACK frames per cycle (default 256),
  REALTIME=1 runs the JACK server with realtime scheduling, as a DJ runs it (default: --no-realtime)
"""

import collections
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as M  # noqa: E402

WINDOW = float(os.environ.get("WINDOW", "30"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
REALTIME = os.environ.get("REALTIME", "") not in ("", "0")
M.JACKD_OPTIONS = ["--realtime" if REALTIME else "--no-realtime", "-t", "10000", "-n", M.SERVER, "-d", "dummy", "-r",
                   "48000", "-p", os.environ.get("PERIOD", "256")]
# A JACK client that is woken in every period; it runs until its stdin closes. Without arguments it
# does nothing then. With a port name's ending it opens a MIDI input from the source and a MIDI output
# to the destination whose names end so, and takes their buffers in every period.
BARE_CLIENT = r"""
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdio.h>
#include <string.h>
static jack_port_t* in;
static jack_port_t* out;
static int process(jack_nframes_t frames, void* arg)
{
    (void)arg;
    if (in && out) {
        void* input = jack_port_get_buffer(in, frames);
        void* output = jack_port_get_buffer(out, frames);
        if (jack_midi_get_event_count(input) > 1000)
            puts("!");
        jack_midi_clear_buffer(output);
    }
    return 0;
}
static int connect_to(jack_client_t* client, const char* ending, unsigned long flags)
{
    const char** ports = jack_get_ports(client, NULL, JACK_DEFAULT_MIDI_TYPE, flags);
    int done = -1;
    for (int i = 0; ports && ports[i] && done; ++i) {
        size_t length = strlen(ports[i]), tail = strlen(ending);
        if (length < tail || strcmp(ports[i] + length - tail, ending) != 0)
            continue;
        done = flags & JackPortIsOutput ? jack_connect(client, ports[i], jack_port_name(in))
                                        : jack_connect(client, jack_port_name(out), ports[i]);
    }
    if (ports)
        jack_free(ports);
    return done;
}
int main(int argc, char** argv)
{
    jack_client_t* client = jack_client_open("bare", JackNoStartServer, NULL);
    if (!client)
        return 1;
    if (argc > 1) {
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!in || !out)
            return 1;
    }
    if (jack_set_process_callback(client, process, NULL) || jack_activate(client))
        return 1;
    if (argc > 1 && (connect_to(client, argv[1], JackPortIsOutput) || connect_to(client, argv[1], JackPortIsInput)))
        return 1;
    puts("ready");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    jack_client_close(client);
    return 0;
}
"""
# A controller the program does not know: the connected bare client's partner.
UNKNOWN_MODEL = "Bench Device"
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


def start_bare_client(j, *args):
    """The bare client, built from BARE_CLIENT and started on the journey's server with `args`."""
    binary = os.path.join(j.folder, "bare_client")
    if not os.path.exists(binary):
        J.run("cc", "-O2", "-x", "c", "-o", binary, "-", "-ljack", input=BARE_CLIENT)
    bare = subprocess.Popen([binary] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    j.check(bare.stdout.readline().strip() == "ready", "the bare JACK client did not start")
    return bare


def print_state(state, total, per):
    busiest = sorted(per.items(), key=lambda item: -item[1][0])
    print("%-7s %5.2f %%  load %4.1f  %s" % (state, total, os.getloadavg()[0], "  ".join(
        "%s %.2f%%/%.0f" % (name, cpu, switches) for name, (cpu, switches) in busiest
        if cpu >= 0.05 or switches >= 1)), flush=True)


def step_measure_at_rest_with_and_without_a_controller(j):
    M.step_a_song_is_on_deck_a(j)
    pid = j.nuvio.process.pid
    program = os.path.basename(j.binary)[:15]
    totals = {"without": [], "with": [], "floor": [], "floor connected": [], "hub": []}
    print("JACK server %s, period %s frames" % ("realtime" if REALTIME else "not realtime", M.JACKD_OPTIONS[-1]))
    for _ in range(ROUNDS):
        for state in ("without", "with", "floor", "floor connected"):
            if state == "with":
                M.step_a_controller_plugged_in_is_recognised_and_lights_its_lamps(j)
            partner = None
            if state == "floor connected":
                partner = subprocess.Popen(["/usr/bin/python3", M.CONTROLLER, UNKNOWN_MODEL], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, text=True)
                j.check(partner.stdout.readline().strip() == "ready", "the unknown controller did not start")
            bare = None
            if state.startswith("floor"):
                bare = start_bare_client(j, *([":" + UNKNOWN_MODEL] if partner else []))
            time.sleep(5)
            if bare:
                # The bare client's CPU, measured over the same stretch as the program's.
                before = threads(bare.pid)
            total, per = measure(pid, WINDOW, program)
            if bare:
                after = threads(bare.pid)
                ticks, switches = (sum(v[i] for v in after.values()) - sum(v[i] for v in before.values())
                                   for i in (1, 2))
                floor = ticks / TICKS_PER_SECOND / WINDOW * 100
                totals[state].append(floor)
                print("%-7s %5.2f %%  load %4.1f  the bare client, %.0f switches/s" % (
                    state, floor, os.getloadavg()[0], switches / WINDOW), flush=True)
                print_state("(and the program without a controller)", total, per)
                bare.stdin.close()
                bare.wait()
            else:
                totals[state].append(total)
                print_state(state, total, per)
            if partner:
                partner.stdin.write("quit\n")
                partner.stdin.close()
                partner.wait()
            if state == "with":
                totals["hub"].append(per["JackMIDIHub"][0] if "JackMIDIHub" in per else 0.0)
                j.controller.say("close")
                j.controller.read_until("closed")
                j.controller.stop()
                j.controller = None
    print("median without %.2f %%, with %.2f %% (its JACK MIDI thread %.2f %%), the bare JACK client %.2f %%, "
          "connected %.2f %%" % tuple(statistics.median(totals[state])
                                      for state in ("without", "with", "hub", "floor", "floor connected")))


if __name__ == "__main__":
    sys.exit(J.main("idle_cpu", [step_measure_at_rest_with_and_without_a_controller], prepare=M.prepare))
