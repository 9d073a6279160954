#!/usr/bin/python3
"""The history area and its uploads in the real program, driven through xdotool on a private Xvfb server.

A song played on deck A becomes the newest track of a new history session; HISTORY shows the session
tree and the history's own button row (sessions, marks, export, and live: each run switches the live
playlists on in the set-up screen's plug-ins first). Selecting the session shows the export controls; with the online playlists chosen, EXPORT asks first with the submit popup, Return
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


def prepare(j, args):
    j.service = Service(j.folder)
    j.write_preferences({"spins_url": "127.0.0.1", "spins_port": j.service.port, "spins_scheme": "https",
                          "spins_ca_file": j.service.cert})


# The live playlists' box in the set-up screen's plug-ins tab (off at every start).
PLUGINS_TAB = (390, 119)
LIVE_PLAYLISTS_BOX = (298, 290)
HISTORY_BUTTON = (170, 480)
# The history's controls in the tool strip while the history is open.
NEW_SESSION = (332, 480)
FORMAT_MENU = (852, 480)
EXPORT = (944, 480)
LIVE = (998, 480)
# The session's row under the history's header and its period's row (right of the collapse triangle).
SESSION_ROW = (420, 545)
TOOL_STRIP_AND_HISTORY = (8, 465, 1008, 130)
POPUP = (312, 262, 400, 175)  # the submit popup, centred in the 1024 x 700 window


def format_item(index):
    """The menu's item `index` (text, csv, m3u, the online playlists) in the list that opens below it."""
    return (FORMAT_MENU[0], FORMAT_MENU[1] + 22 + 17 * index - 4)


def switch_live_playlists_on(j):
    """The history's LIVE button is there only while the live playlists are on."""
    j.click(*J.SETUP_BUTTON)
    j.wait_until_still(1.0)
    j.click(*PLUGINS_TAB)
    j.wait_until_still(1.0)
    j.click(*LIVE_PLAYLISTS_BOX)
    j.click(*J.SETUP_BUTTON)  # back to the decks
    j.wait_until_still(1.0)


def play_alpha_on_deck_a(j):
    j.click(*J.FIRST_ROW)  # the track list is sorted by title: Alpha Tone
    j.key("shift+Left")
    j.wait_until_still(2.0)
    j.click(*J.PLAY["A"])  # the history takes the track when the deck starts


def step_the_songs_join_the_library(j):
    j.start()
    switch_live_playlists_on(j)
    J.add_music_folder(j)
    j.wait_until_still(3.0)
    j.click(*J.SONG_HEADER)  # by title


def step_a_played_song_appears_in_the_history(j):
    play_alpha_on_deck_a(j)
    j.click(*HISTORY_BUTTON)
    # today > the new session (named with the date) > Alpha Tone on the left deck; the history's own
    # controls in the tool strip.
    j.check_golden("history_view", region=TOOL_STRIP_AND_HISTORY, tolerance=J.TRACK_LIST_TOLERANCE)
    # Auto play would go on through the list for ever: stop the deck so that the screen can rest.
    j.click(*J.PLAY["A"])


def step_the_export_panel_asks_first_and_uploads(j):
    j.click(*SESSION_ROW)
    j.check_golden("export_panel", region=TOOL_STRIP_AND_HISTORY, tolerance=J.TRACK_LIST_TOLERANCE)
    j.click(*FORMAT_MENU)
    j.click(*format_item(3))
    j.click(*EXPORT)
    j.check_golden("submit_popup", region=POPUP)
    j.check(not j.service.requests(), "the upload started before the answer")
    j.key("Return")
    requests = j.wait_until(lambda: j.service.requests(), "no upload reached the playlist service")
    first = requests[0]
    j.check(first.get("root") == "vorlanSMSRequest" and first.get("path") == "/data",
            "the upload is not a play-data request: %s" % first)
    j.check(first.get("sessions") and first.get("entries") == [1],
            "the upload does not hold the session with its one track: %s" % first)


def exported_files(j):
    return glob.glob(os.path.join(j.home, "**", "History Export", "*.csv"), recursive=True)


def step_a_csv_export_writes_a_file_python_reads(j):
    j.click(*FORMAT_MENU)
    j.click(*format_item(1))
    j.click(*EXPORT)
    # The export is done once its file holds the played track (the program writes it in one go).
    def written():
        done = []
        for path in exported_files(j):
            with open(path, newline="", encoding="utf-8-sig") as f:
                rows = list(csv.reader(f))
            if any("Alpha Tone" in row for row in rows):
                done.append(path)
        return done

    j.wait_until(written, lambda _: "no CSV export holds the played track: %s" % exported_files(j))
    # The export has ended once the history and its controls rest (the rest of the screen may move).
    j.wait_until_still(1.0, region=TOOL_STRIP_AND_HISTORY)
    j.check(len(exported_files(j)) == 1, "one press exported more than one file: %s" % exported_files(j))


def step_live_uploads_run_while_live_is_on(j):
    before = len(j.service.requests())
    quiet = j.screenshot("before_live", POPUP)
    shutil.copy(quiet, os.path.join(j.folder, "before_live_kept.png"))
    quiet = os.path.join(j.folder, "before_live_kept.png")
    j.click(*LIVE)

    # The live upload asks on its own; Return answers once the question is on the screen.
    def asked():
        shown = j.screenshot("live_question", POPUP)
        return (J.pixels_changed(quiet, shown) or 0) > 2000

    j.wait_until(asked, "the live session did not ask before it started")
    j.key("Return")
    j.wait_until(lambda: len(j.service.requests()) > before, "the live session sent nothing")
    live = j.service.requests()[before:]
    j.check(any(action for request in live for action in request.get("live_action") or []),
            "the live request carries no live action: %s" % live)
    j.click(*LIVE)  # ends the session: the last live update
    j.quit_through_exit_screen()


def step_the_other_colour_profile_shows_the_history_too(j):
    j.write_preferences({"Color_Profile": 0})
    j.start(settle=4.0)  # the track list keeps its order by title
    switch_live_playlists_on(j)
    play_alpha_on_deck_a(j)
    j.click(*HISTORY_BUTTON)
    j.check_golden("history_view_pro", region=TOOL_STRIP_AND_HISTORY, tolerance=J.TRACK_LIST_TOLERANCE)
    j.click(*SESSION_ROW)
    j.check_golden("export_panel_pro", region=TOOL_STRIP_AND_HISTORY, tolerance=J.TRACK_LIST_TOLERANCE)
    j.quit_through_exit_screen()


STEPS = [
    step_the_songs_join_the_library,
    step_a_played_song_appears_in_the_history,
    step_the_export_panel_asks_first_and_uploads,
    step_a_csv_export_writes_a_file_python_reads,
    step_live_uploads_run_while_live_is_on,
    step_the_other_colour_profile_shows_the_history_too,
]


def midday_time_zone():
    """A fixed-offset zone in which it is now about noon: the history names its periods by the local time
    of day ("today" by day, "tonight" from 18:00), so its pictures stay the same whenever the journey runs."""
    hours_to_noon = (12 - time.gmtime().tm_hour + 12) % 24 - 12  # -12 .. 11
    return "NUV%+d" % -hours_to_noon  # POSIX: the offset is west of UTC


def main():
    os.environ["TZ"] = midday_time_zone()
    if not shutil.which("openssl"):
        print("history skipped: openssl is not installed")
        return 77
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
