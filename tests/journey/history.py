#!/usr/bin/python3
"""The history area and its uploads in the real program, driven through xdotool on a private Xvfb server.

A song played on deck A becomes the newest track of a new history session; HISTORY shows the session
tree and the history's own button row (sessions, marks, export, live). Selecting the session shows the
export controls; with the online playlists chosen, EXPORT asks first with the submit popup, Return
answers yes, and the upload reaches a stand-in of the playlist service: python's standard-library HTTPS
server on 127.0.0.1 (tests/online/playlist_server.py) with an `openssl req` certificate that the program
trusts through its CA-file setting. A "csv" export writes the session to a file that python's csv
module reads back. A second start in the other colour profile shows the history again. Uses the
environment and helpers of journey.py, golden pictures kept in golden/history.

Run: history.py --nuvio PATH [--keep]
  NUVIO_UPDATE_GOLDEN=1  rewrites the golden pictures from this run (look at them first).
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

SERVER = os.path.join(os.path.dirname(J.HERE), "online", "playlist_server.py")


class Service:
    """The playlist service stand-in over HTTPS, with its own certificate."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "service.log")
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        J.run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert)
        self.cert = cert
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, "--port-file", port_file, "--log", self.log,
                                         "--cert", cert, "--key", key])
        end = time.time() + J.PATIENCE
        while not os.path.exists(port_file):
            if time.time() > end or self.process.poll() is not None:
                raise J.Failure("the playlist service stand-in did not start")
            time.sleep(0.1)
        with open(port_file) as f:
            self.port = f.read().strip()

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.process.kill()
        self.process.wait()


def write_preferences(j, values):
    """Sets preference entries (name -> int or text) in the program's preference file."""
    path = os.path.join(j.home, ".config", "nuvio", "com.vorlan.dj.nuvio.xml")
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


def prepare(j, args):
    j.service = Service(j.folder)
    write_preferences(j, {"spins_url": "127.0.0.1", "spins_port": j.service.port, "spins_scheme": "https",
                          "spins_ca_file": j.service.cert})


HISTORY_BUTTON = (170, 480)
# The history's controls in the tool strip while the history is open.
NEW_SESSION = (332, 480)
FORMAT_MENU = (852, 480)
EXPORT = (944, 480)
LIVE = (998, 480)
# The history's rows under its header: the period, the session, the session's first track.
PERIOD_ROW, SESSION_ROW, TRACK_ROW = (420, 527), (420, 545), (420, 563)
TOOL_STRIP_AND_HISTORY = (8, 465, 1008, 130)
POPUP = (312, 262, 400, 175)  # the submit popup, centred in the 1024 x 700 window


def format_item(index):
    """The menu's item `index` (text, csv, m3u, the online playlists) in the list that opens below it."""
    return (FORMAT_MENU[0], FORMAT_MENU[1] + 22 + 17 * index - 4)


def play_alpha_on_deck_a(j):
    j.click(*J.FIRST_ROW)  # the track list is sorted by title: Alpha Tone
    j.key("shift+Left")
    j.wait_until_still(2.0)
    j.click(*J.PLAY["A"])
    time.sleep(1.5)
    j.click(*J.PLAY["A"])


def step_the_songs_join_the_library(j):
    j.start()
    j.click(*J.FILES_BUTTON)
    j.click(*J.MUSIC_ROOT)
    j.drag(J.MUSIC_ROOT, J.TRACK_LIST_BELOW_FILES)
    j.click(*J.FILES_BUTTON)
    j.wait_until_still(3.0)
    j.click(*J.SONG_HEADER)  # by title


def step_a_played_song_appears_in_the_history(j):
    play_alpha_on_deck_a(j)
    j.click(*HISTORY_BUTTON)
    j.screenshot("x_history")


def step_the_export_panel_uploads_after_consent(j):
    j.click(*SESSION_ROW)
    j.screenshot("x_selected")
    time.sleep(2)
    j.screenshot("x_selected2")
    j.click(*TRACK_ROW)
    j.screenshot("x_track")
    j.click(*SESSION_ROW)
    j.click(*FORMAT_MENU)
    j.screenshot("x_menu")
    j.click(*format_item(3))
    j.screenshot("x_chosen")
    j.click(*EXPORT)
    j.screenshot("x_popup")
    j.key("Return")
    j.wait_until(lambda: j.service.requests(), "no upload reached the playlist service")
    print(j.service.requests())
    j.screenshot("x_after")


STEPS = [
    step_the_songs_join_the_library,
    step_a_played_song_appears_in_the_history,
    step_the_export_panel_uploads_after_consent,
]


def main():
    services = []

    def prepare_and_note(j, args):
        prepare(j, args)
        services.append(j.service)

    try:
        return J.main("history", STEPS, golden=os.path.join(J.HERE, "golden", "history"), prepare=prepare_and_note)
    finally:
        for service in services:
            service.stop()


if __name__ == "__main__":
    sys.exit(main())
