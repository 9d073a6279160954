#!/usr/bin/python3
"""Two decks played together in the real program, driven through xdotool on a private Xvfb server.

Deck A plays "Rise", whose tone climbs 40 Hz a second (so the pitch heard tells where in the song
the deck plays) over a click every half beat at 120 BPM; deck B plays "Steady", a 440 Hz tone over
clicks at 125 BPM. SYNC on deck B brings B's tempo to A's: its tone drops by 120/125. Deck A then
loops two beats (the position heard repeats one second), and with SLIP on it leaves the loop where
the song would have been had it played on. The slicer switches on and, without the beat-grid edit
mode that gives it its beats, lets the song play on. Everything is checked on the captured output. Uses the
environment and helpers of journey.py (Xvfb, the captured audio, golden pictures in
golden/performance).

Run: performance.py --nuvio PATH [--keep]
Exit status: 0 all steps passed, 1 a step failed, 77 a tool is missing (ctest counts it as skipped).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as J  # noqa: E402

RATE = J.SAMPLE_RATE
RISE_START, RISE_SLOPE, RISE_SECONDS = 800.0, 40.0, 60  # Hz, Hz per second, length
RISE_BPM, STEADY_BPM, STEADY_TONE = 120.0, 125.0, 440.0
RISE_BAND = (760.0, 3250.0)
STEADY_BAND = (380.0, 480.0)
DECK_B = 653  # deck B's controls sit this far right of deck A's
PLAY = J.PLAY
SYNC = {"A": (160, 298), "B": (160 + DECK_B, 298)}
LOOP_TWO_A = (171, 371)  # the two-beat loop
SLIP_A = (41, 427)
SLICE_A = (85, 427)
SLICE_PAD_3_A = (183, 427)
PERFORMANCE_ROW_A = (16, 414, 330, 28)  # SLIP, SLICE, the domain knob and the slice pads


def make_performance_songs(music):
    """Writes "Rise" and "Steady" (MP3s tagged with their tempo) into `music`."""
    from mutagen.easyid3 import EasyID3

    def clicks(path, bpm, seconds):
        beat = 60.0 / bpm
        J.run("sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", path, "synth", "0.008", "sine", "6000",
              "gain", "-6", "pad", "0", "%.6f" % (beat - 0.008), "repeat", str(int(seconds / beat) - 1))

    songs = (("Rise.mp3", "Rise", RISE_BPM, ["synth", str(RISE_SECONDS), "sine",
                                              "%d:%d" % (RISE_START, RISE_START + RISE_SLOPE * RISE_SECONDS)]),
             ("Steady.mp3", "Steady", STEADY_BPM, ["synth", str(RISE_SECONDS), "sine", str(int(STEADY_TONE))]))
    for name, title, bpm, synth in songs:
        path = os.path.join(music, name)
        tone, beat, mixed = path + ".tone.wav", path + ".clicks.wav", path + ".wav"
        J.run("sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", tone, *synth, "gain", "-9")
        clicks(beat, bpm, RISE_SECONDS)
        J.run("sox", "-m", tone, beat, mixed, "trim", "0", str(RISE_SECONDS))
        J.run("lame", "--quiet", "-b", "192", mixed, path)
        for leftover in (tone, beat, mixed):
            os.remove(leftover)
        tags = EasyID3()
        tags["title"] = title
        tags["artist"] = "Performance"
        tags["bpm"] = "%d" % bpm
        tags.save(path)


def peak(samples, band):
    """The strongest frequency (Hz) within `band` of a stretch of captured audio, interpolated between
    the bins, and its amplitude."""
    import numpy

    mono = samples.mean(axis=1)
    size = 1 << 16
    spectrum = numpy.abs(numpy.fft.rfft(mono * numpy.hanning(len(mono)), size))
    low, high = int(band[0] * size / RATE), int(band[1] * size / RATE)
    at = low + int(numpy.argmax(spectrum[low:high]))
    a, b, c = spectrum[at - 1], spectrum[at], spectrum[at + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return (at + shift) * RATE / size, 2 * b / numpy.sum(numpy.hanning(len(mono)))


def rise_positions(samples, every=0.05, window=4096):
    """Where in "Rise" deck A played (seconds into the song) along `samples`, every `every` seconds:
    a list of (frame, position); frames where the rise is not heard are left out."""
    result = []
    step = int(every * RATE)
    for start in range(0, len(samples) - window, step):
        tone, level = peak(samples[start:start + window], RISE_BAND)
        if level > 0.01:
            result.append((start + window // 2, (tone - RISE_START) / RISE_SLOPE))
    return result


def steady_tone(j):
    tone, level = peak(j.audio()[-RATE // 2:], STEADY_BAND)
    return tone if level > 0.01 else None


def rise_heard(j):
    return len(rise_positions(j.audio()[-RATE // 2:], every=0.1)) >= 3


def wait_for_output(j, seconds):
    """Waits until `seconds` more of output have been captured; returns the frame it waited from."""
    since = len(j.audio())
    j.wait_until(lambda: len(j.audio()) - since >= int(seconds * RATE), "the output stopped")
    return since


def step_the_songs_join_the_library(j):
    j.start()
    J.add_music_folder(j)
    # The analysis is the slowest background work: on a loaded machine it may take minutes.
    j.check_golden("analysis_finished", region=J.STATUS_TEXT, patience=2 * J.PATIENCE, settle=15)


def step_both_decks_load_and_play(j):
    for title, side in (("Rise", "shift+Left"), ("Steady", "shift+Right")):
        J.search(j, title)
        j.click(*J.FIRST_ROW)
        j.key(side)
    J.search(j, "")
    j.check_golden("decks_loaded", region=J.DECKS, patience=15)
    j.click(*PLAY["A"], pause=0.2)
    j.click(*PLAY["B"], pause=0.2)
    j.wait_until(lambda: rise_heard(j) and steady_tone(j) is not None,
                 lambda _: "the two decks are not heard together: rise %s, steady %s"
                 % (rise_heard(j), steady_tone(j)))
    tone = steady_tone(j)
    j.check(abs(tone - STEADY_TONE) < 2, "deck B plays at %.1f Hz before any sync, not %.0f" % (tone, STEADY_TONE))


def step_sync_brings_deck_b_to_deck_as_tempo(j):
    j.click(*SYNC["B"], pause=0.2)
    matched = STEADY_TONE * RISE_BPM / STEADY_BPM
    j.wait_until(lambda: (steady_tone(j) or STEADY_TONE) < matched + 2,
                 lambda _: "deck B's tone stays at %s Hz after SYNC; at deck A's tempo it is %.1f Hz"
                 % (steady_tone(j), matched))
    # It stays there (a sync that only jumped once would drift back).
    wait_for_output(j, 1.0)
    tone = steady_tone(j)
    j.check(tone is not None and abs(tone - matched) < 1.5,
            "deck B plays at %s Hz after SYNC; at deck A's tempo it is %.1f Hz" % (tone, matched))
    positions = rise_positions(j.audio()[-RATE:])
    j.check(len(positions) >= 2, "deck A's rising tone is not heard after SYNC")
    speed = (positions[-1][1] - positions[0][1]) / ((positions[-1][0] - positions[0][0]) / RATE)
    j.check(abs(speed - 1.0) < 0.03, "deck A, the master, no longer plays at its own tempo: speed %.3f" % speed)
    print("    deck B %.1f Hz after sync (%.1f expected), deck A at speed %.3f" % (tone, matched, speed), flush=True)
    j.click(*PLAY["B"], pause=0.2)
    j.wait_until(lambda: steady_tone(j) is None, "deck B still sounds after its play button stopped it")


def step_deck_a_loops_two_beats_and_slips_back_out(j):
    j.click(*SLIP_A, pause=0.2)
    # What was captured before the click played before the loop: the song's own position then.
    since = len(j.audio())
    j.click(*LOOP_TWO_A, pause=0.2)
    j.wait_until(lambda: len(j.audio()) - since >= int(3.5 * RATE), "the output stopped")
    track = rise_positions(j.audio()[since:])
    back = [i for i in range(1, len(track)) if track[i][1] < track[i - 1][1] - 0.5]
    j.check(len(back) >= 2, "deck A's two-beat loop did not repeat within 3.5 s: %d returns" % len(back))
    inside = [p for _, p in track[back[0]:]]
    span = max(inside) - min(inside)
    j.check(abs(span - 1.0) < 0.2, "deck A's two-beat loop spans %.2f s of the song, not 1 s" % span)
    # Leaving the loop: with slip on, the song goes on where it would have been.
    before = rise_positions(j.audio()[since - RATE:since])
    j.check(before, "deck A's rising tone was not heard before its loop")
    frame0, position0 = before[-1][0] + since - RATE, before[-1][1]
    j.click(*LOOP_TWO_A, pause=0.2)
    j.wait_until(lambda: max((p for _, p in rise_positions(j.audio()[-RATE // 2:], every=0.1)), default=0.0)
                 > max(inside) + 0.3, "deck A stays in its loop after the loop button was pressed again")
    out = wait_for_output(j, 0.5)
    after = rise_positions(j.audio()[out:])
    j.check(after, "deck A's rising tone is not heard after its loop")
    frame, position = after[-1]
    expected = position0 + (out + frame - frame0) / RATE
    print("    loop of %.2f s repeated %d times; after it %.2f s into the song, %.2f s expected"
          % (span, len(back), position, expected), flush=True)
    j.check(abs(position - expected) < 0.25,
            "after the slipped loop deck A plays at %.2f s into the song; playing on it would be at %.2f s"
            % (position, expected))


def played_on(track):
    """Whether a position track (frame, position) runs on at the song's own speed without a jump."""
    steps = [(b[1] - a[1]) / ((b[0] - a[0]) / RATE) for a, b in zip(track, track[1:])]
    return bool(steps) and all(abs(step - 1.0) < 0.3 for step in steps)


def step_the_slicer_switches_on_and_plays_on(j):
    # The slicer cuts the beats of the song's audio beat grid, which it takes only through the beat-grid
    # edit mode; with that mode off (as it always is here) it switches on and leaves the song playing on.
    j.click(*SLICE_A, pause=0.2)
    j.check_golden("slicer_on", region=PERFORMANCE_ROW_A)
    since = len(j.audio())
    j.click(*SLICE_PAD_3_A, pause=0.2)
    j.wait_until(lambda: len(j.audio()) - since >= int(1.5 * RATE), "the output stopped")
    track = rise_positions(j.audio()[since:])
    j.check(played_on(track), "deck A did not play on with the slicer on and a slice pad pressed: %s"
            % ["%.2f" % p for _, p in track])
    j.click(*SLICE_A, pause=0.2)
    j.check_golden("slicer_off", region=PERFORMANCE_ROW_A)


def step_y_quits_with_status_0(j):
    j.quit_through_exit_screen()


STEPS = [
    step_the_songs_join_the_library,
    step_both_decks_load_and_play,
    step_sync_brings_deck_b_to_deck_as_tempo,
    step_deck_a_loops_two_beats_and_slips_back_out,
    step_the_slicer_switches_on_and_plays_on,
    step_y_quits_with_status_0,
]


def prepare(journey, _args):
    for name in os.listdir(journey.music):
        os.remove(os.path.join(journey.music, name))
    make_performance_songs(journey.music)


if __name__ == "__main__":
    sys.exit(J.main("performance", STEPS, golden=os.path.join(J.GOLDEN, "performance"), prepare=prepare))
