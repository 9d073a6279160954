#!/usr/bin/python3
"""A suite run by the test harness joins no JACK server it did not start itself.

A JACK server running beside the tests (the user's, another run's, another suite's) may end at any
moment, and a client of the program on it can take the test down with it. The test starts a private
server, makes it the session's default server (JACK_DEFAULT_SERVER, as a user's session may have it),
runs a suite of the application tests that starts the whole program (its audio library and its MIDI
ports) through the harness, and reads in the server's own log whether any client joined it.

Run: outside_jack_server.py --harness tests/in_own_home.sh --tests PATH/app_tests [--suite FILTER]
Exit status: 0 passed, 1 failed, 77 jackd is missing or does not start (ctest counts it as skipped).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

PATIENCE = float(os.environ.get("NUVIO_TEST_PATIENCE", "60"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harness", required=True, help="the script that runs a suite in a home of its own")
    parser.add_argument("--tests", required=True, help="the test program")
    parser.add_argument("--suite", default="RecordingPanelApp.ASavedTakeIsCalledByTheNameTypedForIt")
    args = parser.parse_args()
    for tool in ("jackd", "jack_wait"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (jackd2)" % tool)
            return 77
    server = "nuvio-outside-%d" % os.getpid()
    folder = tempfile.mkdtemp(prefix="nuvio-outside-jack-")
    log_path = os.path.join(folder, "jackd.txt")
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
    before = 0
    with open(log_path, "w") as log:
        jackd = subprocess.Popen(["jackd", "-v", "--no-realtime", "-t", "10000", "-n", server, "-d", "dummy", "-r",
                                  "48000", "-p", "4096"], stdout=log, stderr=log, env=env)
    try:
        waited = subprocess.run(["jack_wait", "-s", server, "-w", "-t", str(int(PATIENCE))], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if jackd.poll() is not None or waited.returncode != 0:
            print("skipped: jackd -d dummy did not start (see %s)" % log_path)
            return 77
        before = os.path.getsize(log_path)  # jack_wait's own client is in the log before this
        run = subprocess.run([args.harness, args.tests, "--gtest_filter=" + args.suite], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The suite must have run and passed: a suite that started nothing proves nothing.
        if run.returncode != 0 or "[  PASSED  ] 1 test" not in run.stdout:
            print(run.stdout[-4000:])
            print("FAILED: the suite did not pass (status %d)" % run.returncode)
            return 1
    finally:
        jackd.terminate()
        try:
            jackd.wait(10)
        except subprocess.TimeoutExpired:
            jackd.kill()
            jackd.wait()
    with open(log_path, errors="replace") as log:
        log.seek(before)
        joined = re.findall(r"ClientExternalOpen: uuid = \d+, name = (.*)", log.read())
    if joined:
        print("FAILED: the suite's program joined the server beside it: %s (see %s)" % (", ".join(joined), log_path))
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    print("passed: no client joined the server beside the suite")
    return 0


if __name__ == "__main__":
    sys.exit(main())
