"""A scripted DJ controller on JACK MIDI for the end-to-end tests.

Opens a virtual output and a virtual input port named after one controller model, prints "ready",
then follows commands read from stdin, one per line:
  send <hex bytes>   send one message from the controller
  close              close both ports (the controller is unplugged); prints "closed"
  quit               end
Every message the controller receives is printed as "in <hex bytes>".
"""
import sys
import threading
import time

import rtmidi


def main():
    model = sys.argv[1]
    api = rtmidi.API_UNIX_JACK
    out = rtmidi.MidiOut(rtapi=api, name="ctl-out")
    out.open_virtual_port(model)
    inp = rtmidi.MidiIn(rtapi=api, name="ctl-in")
    inp.ignore_types(sysex=False, timing=True, active_sense=True)

    # Messages are taken from the input's queue by a thread of our own: a callback would run Python
    # (and its printing) on JACK's process thread, and a client that is late there is thrown out of
    # the graph, losing every message after a burst of lamps.
    stop = threading.Event()

    def pump():
        while not stop.is_set():
            message = inp.get_message()
            if message:
                print("in " + " ".join("%02x" % b for b in message[0]), flush=True)
            else:
                time.sleep(0.001)

    inp.open_virtual_port(model)
    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "send":
            out.send_message([int(w, 16) for w in words[1:]])
        elif words[0] == "close":
            stop.set()
            reader.join()
            inp.close_port()
            out.close_port()
            del inp
            del out
            print("closed", flush=True)
        elif words[0] == "quit":
            break


if __name__ == "__main__":
    main()
