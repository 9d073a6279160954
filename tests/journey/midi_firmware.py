#!/usr/bin/python3
"""Controller firmware updates in the running program, against scripted controllers on a private JACK server.

Firmware updates are switched on ("midi_firmware_updates"). A Xone:DX reports an old version: the MIDI
page of the set-up screen shows it with "Update Available" and an UPDATE button, which opens the update
screen with the model's warning; Return starts the exchange. A controller that never answers gets the
first packet six times, 2 s apart, then the screen asks whether to try again; one that answers garbage
fails at once with the same question; other keys go back. A Twitch that reports it waits in its update
mode starts its update by itself when the set-up screen opens; its blocks go out one per acknowledgement
and the end follows; a Twitch that stops acknowledging fails after 2 s. No step hangs the program, which
quits cleanly at the end. Uses the environment and the helpers of journey.py and midi_controller.py.

Run: midi_firmware.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402
import midi_controller as MC  # noqa: E402

# The journey's own JACK server.
MC.SERVER = "nuvio-journey-firmware-%d" % os.getpid()
MC.JACKD_OPTIONS = ["--no-realtime", "-t", "10000", "-n", MC.SERVER, "-d", "dummy", "-r", "48000", "-p", "4096", "-w",
                    "85333"]

XONE = "Allen&Heath Xone:DX MIDI 1"
TWITCH = "Twitch"
SETUP_BUTTON = (849, 18)
MIDI_TAB = (390, 119)  # shown while a controller is connected, after AUDIO / REC
FIRMWARE_ROW = (60, 404, 700, 32)  # the MIDI page's "Controller firmware" row: version, status, button
UPDATE_BUTTON = (608, 420)  # in that row, shown while an update is available
UPDATE_PANEL = (100, 150, 824, 400)  # the firmware-update screen's panel
# The first packet of the Xone:DX exchange: command 6 at address 0 and its CRC-16/XMODEM 0xCD85.
XONE_FIRST = "f0 00 06 00 00 00 00 0c 0d 08 05 f7"
XONE_SECOND = "f0 00 05"  # command 5, after a good answer to command 6
TWITCH_START = "f0 00 20 29 00 71 0f 5a f7"
TWITCH_WAITING = "f0 00 20 29 00 72 00 00 f7"  # the controller waits in its update mode


def twitch_message(kind, fill):
    return [0xF0, 0x00, 0x20, 0x29, 0x00, kind] + [fill] * 19 + [0xF7]


def hex_text(message):
    return " ".join("%02x" % b for b in message)


def twitch_ack(count):
    return "f0 00 20 29 00 72 %02x %02x f7" % (count & 127, count >> 7)


class Device(MC.Controller):
    """A scripted controller of the model `name` (tests/midi/scripted_controller.py)."""

    def __init__(self, env, errors, name):  # the base class opens the journeys' usual model
        self.process = subprocess.Popen(["/usr/bin/python3", MC.CONTROLLER, name], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=errors, text=True, bufsize=1)
        self.received = []
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def next_line(self, patience):
        """The next message the controller received (its hex text), or None after `patience` seconds."""
        try:
            line = self.lines.get(timeout=patience)
        except queue.Empty:
            return None
        if line is None:
            self.lines.put(None)
            return None
        self.received.append(line)
        return line[3:] if line.startswith("in ") else line

    def unplug(self):
        self.say("close")
        closed = self.read_until("closed")
        self.say("quit")
        self.stop()
        return closed


def plug(j, name):
    errors = open(os.path.join(j.folder, "device-%s.txt" % name.split()[0].replace("&", "")), "w")
    device = Device(dict(os.environ), errors, name)
    j.check(device.read_until("ready"), "python3-rtmidi's %s did not open its ports" % name)
    j.controller = device
    return device


def wait_for_set_up(j, model):
    log = os.path.join(j.library_folder(), "Controller.log")

    def set_ups():
        return open(log).read().splitlines() if os.path.exists(log) else []

    j.wait_until(lambda: any(model in line for line in set_ups()),
                 lambda _: "the program did not take the %s; Controller.log holds %r" % (model, set_ups()))
    j.wait_until_still(1.0)


def write_images(j):
    """The Twitch's firmware image: two update blocks and the update end."""
    folder = os.path.join(j.library_folder(), "Firmware")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Twitch.syx"), "wb") as out:
        for message in (twitch_message(0x72, 1), twitch_message(0x72, 2), twitch_message(0x73, 3)):
            out.write(bytes(message))


def step_an_old_xone_shows_update_available_and_its_button_opens_the_update_screen(j):
    j.write_preferences({"midi_firmware_updates": 1})
    write_images(j)
    j.start()
    device = plug(j, XONE)
    wait_for_set_up(j, "mode 842")
    device.say("send b0 01 0a")  # version 1.10: below 1.11
    time.sleep(1.0)
    j.click(*SETUP_BUTTON)
    j.click(*MIDI_TAB)
    j.check_golden("xone_update_available", region=FIRMWARE_ROW)
    j.click(*UPDATE_BUTTON)
    j.check_golden("update_screen_warning", region=UPDATE_PANEL)


def expect_packets(j, device, wanted_prefix, count, patience):
    """Reads what the controller receives for `patience` seconds; returns the times of the messages
    that begin with `wanted_prefix` (the controller never answers)."""
    times = []
    end = time.time() + patience
    while time.time() < end and len(times) < count + 1:
        line = device.next_line(max(0.05, end - time.time()))
        if line and line.startswith(wanted_prefix):
            times.append(time.time())
    return times


def step_a_silent_xone_gets_the_first_packet_six_times_then_the_retry_question(j):
    device = j.controller
    started = time.time()
    j.key("Return")
    times = expect_packets(j, device, XONE_FIRST, 6, 30.0)
    j.check(len(times) == 6, "the silent controller got %d copies of %s in 30 s (6 wanted): %r"
            % (len(times), XONE_FIRST, device.received[-12:]))
    if len(times) == 6:
        gaps = [b - a for a, b in zip(times, times[1:])]
        j.check(all(1.0 < g < 4.0 for g in gaps), "the copies were not 2 s apart: %r" % gaps)
    j.check_golden("update_screen_retry", region=UPDATE_PANEL)
    j.check(time.time() - started < 40, "the failure took %.0f s" % (time.time() - started))


def step_a_xone_answering_garbage_fails_at_once(j):
    device = j.controller
    j.key("Return")
    line = device.next_line(J.PATIENCE)
    j.check(line == XONE_FIRST, "Return did not start the exchange again: %r" % line)
    device.say("send f0 00 01 00 00 f7")  # good: the exchange goes on with command 5
    line = device.next_line(J.PATIENCE)
    j.check(line is not None and line.startswith(XONE_SECOND), "a good answer did not bring command 5: %r" % line)
    device.say("send f0 00 00 00 00 f7")  # garbage: a 0 in the third byte
    again = expect_packets(j, device, "f0 00", 0, 6.0)
    j.check(not again, "after the garbage the controller still got packets: %r" % device.received[-4:])
    j.check_golden("update_screen_retry", region=UPDATE_PANEL)
    j.key("n")  # back to the set-up screen while nothing runs
    j.check_golden("xone_update_available", region=FIRMWARE_ROW)
    j.key("Escape")
    j.check(device.unplug(), "the Xone:DX did not close its ports")
    j.controller = None


def twitch_update(j, device, acknowledge):
    """Opens the set-up screen with a Twitch waiting in its update mode; answers each packet with
    `acknowledge(packet)` (a hex text or None). Returns the packets it received."""
    device.say("send " + TWITCH_WAITING)
    time.sleep(1.0)
    j.click(*SETUP_BUTTON)
    packets = []
    end = time.time() + J.PATIENCE
    while time.time() < end:
        line = device.next_line(3.0)
        if line is None:
            break
        if not line.startswith("f0 00 20 29 00 7"):
            continue
        packets.append(line)
        reply = acknowledge(line)
        if reply:
            device.say("send " + reply)
        if line.startswith("f0 00 20 29 00 73"):
            break
    return packets


def step_a_waiting_twitch_updates_by_itself_block_by_block(j):
    device = plug(j, TWITCH)
    wait_for_set_up(j, "mode 845")
    acked = {"n": 0}

    def acknowledge(packet):
        if packet.startswith("f0 00 20 29 00 71") or packet.startswith("f0 00 20 29 00 72"):
            if packet.startswith("f0 00 20 29 00 72"):
                acked["n"] += 1
            return twitch_ack(acked["n"])
        return None

    packets = twitch_update(j, device, acknowledge)
    wanted = [TWITCH_START, hex_text(twitch_message(0x72, 1)), hex_text(twitch_message(0x72, 2)),
              hex_text(twitch_message(0x73, 3))]
    j.check(packets == wanted, "the Twitch update sent %r, not %r" % (packets, wanted))
    # The main screen comes back, its status bar saying so for 3 s.
    j.check_golden("twitch_updated_status", region=J.STATUS_TEXT, settle=0.5)


def step_a_twitch_that_stops_acknowledging_fails_after_two_seconds(j):
    device = j.controller
    packets = twitch_update(j, device, lambda packet: None)
    j.check(packets[:1] == [TWITCH_START], "the second update did not start: %r" % packets)
    time.sleep(3.0)
    j.check(device.next_line(0.5) is None, "the silent Twitch still got packets: %r" % device.received[-3:])
    j.check_golden("update_screen_retry", region=UPDATE_PANEL)
    j.key("n")
    j.key("Escape")
    j.check(device.unplug(), "the Twitch did not close its ports")
    j.controller = None
    j.quit_through_exit_screen()


STEPS = [
    step_an_old_xone_shows_update_available_and_its_button_opens_the_update_screen,
    step_a_silent_xone_gets_the_first_packet_six_times_then_the_retry_question,
    step_a_xone_answering_garbage_fails_at_once,
    step_a_waiting_twitch_updates_by_itself_block_by_block,
    step_a_twitch_that_stops_acknowledging_fails_after_two_seconds,
]

if __name__ == "__main__":
    sys.exit(J.main("midi_firmware", STEPS, golden=os.path.join(J.HERE, "golden", "midi_firmware"),
                    prepare=MC.prepare))
