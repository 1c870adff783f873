#!/usr/bin/env python3
"""olvo-compare from the outside: exit codes, the report, the JSON object, the
files it writes, bad input. Usage: compare_test.py OLVO_COMPARE CASE

One script for all of the tool's cases (longer than most files for that):
CTest runs each case by name, and they share the tool runner, the scratch
folder and the checks of its outputs."""

import atexit
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
from array import array

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audiofiles as af  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="olvo-compare-test-")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, ".config"))

SIDE_KEYS = ["momentary", "shortTerm", "integrated", "truePeak", "plr", "measured", "measuredTruePeak",
             "maxMomentary", "maxShortTerm", "lra"]
TOP_KEYS = ["sampleRate", "seconds", "layout", "before", "after", "delay", "differenceLu", "compensationDb", "appliedGainDb",
            "linkStatus"]
DELAY_KEYS = ["samples", "ms", "inverted", "locked", "orderWrong"]


def path(name):
    return os.path.join(WORK, name)


def run(*args, stdin=None, env=None):
    """stdin: bytes fed to standard input (else /dev/null)."""
    p = subprocess.run([TOOL, *args], input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                       capture_output=True, env=env or ENV, cwd=WORK, timeout=600)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def reject_constant(name):
    raise ValueError(f"non-standard JSON constant {name}")


def run_json(*args, stdin=None):
    code, out, err = run("--json", *args, stdin=stdin)
    assert code == 0, f"exit {code}: {err}"
    report = json.loads(out, parse_constant=reject_constant)  # exactly one object, no NaN/Infinity
    assert list(report) == TOP_KEYS, list(report)
    assert list(report["delay"]) == DELAY_KEYS, list(report["delay"])
    for side in ("before", "after"):
        assert list(report[side]) == SIDE_KEYS, list(report[side])
        for key, value in report[side].items():
            assert value is None or (isinstance(value, (int, float)) and -100 < value < 40), (side, key, value)
    return report, err


def near(value, expected, tolerance, what):
    assert value is not None and abs(value - expected) <= tolerance, f"{what}: {value}, expected {expected} ± {tolerance}"


def check_wav(name, rate, channels, seconds):
    got_rate, chans, tag = af.read_wav(name)
    assert (got_rate, len(chans), tag) == (rate, channels, 3), (name, got_rate, len(chans), tag)
    near(len(chans[0]) / rate, seconds, 0.01, name + " length")
    assert all(math.isfinite(x) for c in chans for x in c), name + " holds non-finite samples"
    return chans


def no_temporary_files(folder):
    leftovers = [f for f in os.listdir(folder) if "temp" in f.lower()]
    assert not leftovers, f"temporary files left in {folder}: {leftovers}"


# ---------------------------------------------------------------------------
def case_demo():
    folder = path("demo")
    report, err = run_json("--demo", "--out", folder)

    # The built-in chain: 240 samples (5 ms) of delay, inverted, compressed, +6 dB make-up.
    assert report["sampleRate"] == 48000, report["sampleRate"]
    near(report["seconds"], 30.0, 0.01, "seconds")
    d = report["delay"]
    assert (d["samples"], d["inverted"], d["locked"], d["orderWrong"]) == (240, True, True, False), d
    near(d["ms"], 5.0, 1e-9, "delay ms")
    assert report["linkStatus"] == 0
    assert 0.5 < report["differenceLu"] < 6.0, report["differenceLu"]  # make-up gain minus what the compressor took
    near(report["compensationDb"], -report["differenceLu"], 0.01, "compensation")
    near(report["appliedGainDb"], report["compensationDb"], 0.5, "applied gain")
    for side in ("before", "after"):
        s = report[side]
        assert None not in (s["momentary"], s["shortTerm"], s["integrated"], s["truePeak"], s["plr"]), s
        assert s["measured"] is None and s["measuredTruePeak"] is None, s  # CONTINUOUS: nothing measured
        assert s["maxShortTerm"] >= s["shortTerm"] and s["maxMomentary"] >= s["momentary"], s
        near(s["plr"], s["truePeak"] - s["integrated"], 0.002, side + " PLR")

    for name in ("before.wav", "after.wav", "matched.wav", "delta.wav"):
        check_wav(os.path.join(folder, name), 48000, 2, 30.0)
    with open(os.path.join(folder, "history.csv")) as f:
        rows = f.read().splitlines()
    assert rows[0] == "seconds,before_short_term_lufs,after_short_term_lufs,applied_gain_db", rows[0]
    assert 280 <= len(rows) - 1 <= 300, len(rows)
    times = [float(r.split(",")[0]) for r in rows[1:]]
    assert all(0.0 < b - a < 0.11 for a, b in zip(times, times[1:])), "rows are 100 ms apart"
    no_temporary_files(folder)

    if af.ffmpeg():
        # An outside meter on the files the demo wrote agrees with what AFTER measured on them.
        wav = lambda name: ["-i", os.path.join(folder, name)]  # noqa: E731
        near(report["before"]["integrated"], af.integrated_lufs(wav("before.wav")), 0.2, "BEFORE integrated vs ffmpeg")
        near(report["after"]["integrated"], af.integrated_lufs(wav("after.wav")), 0.2, "AFTER integrated vs ffmpeg")
        # Level-matched: PROCESSED plays at the programme's loudness.
        near(af.integrated_lufs(wav("matched.wav"), 12.0), af.integrated_lufs(wav("before.wav"), 12.0), 1.0,
             "matched loudness")

    # The human report says the same in words, and where the files went.
    code, out, _ = run("--demo", "--out", path("demo-human"))
    assert code == 0
    for text in ("240 samples (5.0 ms)", "polarity INVERTED", "locked", "LINKED", "AFTER - BEFORE", "Compensation",
                 "Demo files in " + path("demo-human"), "matched.wav"):
        assert text in out, f"{text!r} missing from the report:\n{out}"


def case_errors():
    rate = 48000
    tone = [[0.25 * math.sin(0.05 * i) for i in range(rate)]]
    af.write_wav(path("a.wav"), 1, rate, tone)
    af.write_wav(path("b44.wav"), 1, 44100, tone)
    af.write_wav(path("three.wav"), 3, rate, tone * 3)
    af.write_wav(path("empty.wav"), 1, rate, [[]])
    with open(path("text.wav"), "w") as f:
        f.write("not audio\n")

    out = path("out.wav")
    cases = [
        ([], "no input"),
        (["--frobnicate", "a.wav", "a.wav"], "--frobnicate"),
        (["--window", "5", "a.wav", "a.wav"], "--window"),
        (["--trim", "13", "a.wav", "a.wav"], "--trim"),
        (["--mode", "sometimes", "a.wav", "a.wav"], "--mode"),
        (["--pair", "9", "a.wav", "a.wav"], "--pair"),
        (["--delay", "-1", "a.wav", "a.wav"], "--delay"),
        (["--block", "0", "a.wav", "a.wav"], "--block"),
        (["--listen", "loud", "a.wav", "a.wav"], "--listen"),
        (["--out"], "--out"),
        (["a.wav"], "two files"),
        (["--out", out, "a.wav", "missing.wav"], "missing.wav"),
        (["--out", out, "a.wav", "text.wav"], "text.wav"),
        (["--out", out, "a.wav", "b44.wav"], "b44.wav"),
        (["--out", out, "three.wav", "a.wav"], "three.wav"),
        (["--out", out, "a.wav", "empty.wav"], "empty.wav"),
        (["--out", "/proc/olvo/out.wav", "a.wav", "a.wav"], "/proc/olvo/out.wav"),
        (["--chain", "urn:olvo-test:no-such-plugin", "a.wav"], "urn:olvo-test:no-such-plugin"),
        (["--chain", "/nowhere/Missing.vst3", "a.wav"], "Missing.vst3"),
        (["--demo", "a.wav"], "--demo"),
        (["--demo", "--layout", "5.1"], "--layout"),
        (["--max-diff", "-1", "a.wav", "a.wav"], "--max-diff"),
        (["--max-true-peak", "loud", "a.wav", "a.wav"], "--max-true-peak"),
        (["-j", "2", "a.wav", "a.wav"], "--batch"),
        (["--batch", "-j0", "a.wav"], "-j"),
        (["--batch"], "LIST"),
        (["--batch", "a.wav", "a.wav"], "two folders"),
        (["--batch", "--chain", "urn:x", "a.wav"], "--chain"),
    ]
    for args, named in cases:
        code, stdout, stderr = run(*args)
        lines = stderr.strip().splitlines()
        assert code == 2, f"{args}: exit {code}"
        assert stdout == "", f"{args}: stdout {stdout!r}"
        assert len(lines) == 1 and named in lines[0], f"{args}: stderr {stderr!r}"
        assert not os.path.exists(out), f"{args}: {out} written despite the error"
    no_temporary_files(WORK)

    for flag in ("--help", "--version"):
        code, stdout, _ = run(flag)
        assert code == 0 and "olvo-compare" in stdout, flag


def case_bad_input():
    rate = 48000
    music = af.programme(4.0, rate)

    # Different lengths: the shorter is padded and the report says so.
    af.write_wav(path("long.wav"), 2, rate, music)
    af.write_wav(path("short.wav"), 2, rate, [c[: 3 * rate] for c in music])
    report, err = run_json("long.wav", "short.wav")
    near(report["seconds"], 4.0, 1e-6, "padded run length")
    assert "short.wav is 1.000 s shorter" in err and "padded with silence" in err, err
    code, out, _ = run("long.wav", "short.wav")
    assert code == 0 and "padded with silence" in out, out

    # Mono BEFORE against a stereo AFTER carrying it on both channels: the same loudness.
    af.write_wav(path("mono.wav"), 1, rate, [music[0]])
    af.write_wav(path("dual.wav"), 2, rate, [music[0], music[0]])
    report, _ = run_json("mono.wav", "dual.wav")
    assert report["linkStatus"] == 0
    near(report["before"]["integrated"], report["after"]["integrated"], 0.01, "mono vs dual mono")
    near(report["differenceLu"], 0.0, 0.01, "difference")

    # Silence throughout: no readings, no compensation, nothing non-finite written.
    silence = [[0.0] * (3 * rate)] * 2
    af.write_wav(path("silence.wav"), 2, rate, silence)
    report, _ = run_json("--out", path("silence-out.wav"), "silence.wav", "silence.wav")
    for side in ("before", "after"):
        assert all(v is None for v in report[side].values()), report[side]
    assert report["differenceLu"] is None and report["compensationDb"] == 0 and report["appliedGainDb"] == 0, report
    chans = check_wav(path("silence-out.wav"), rate, 2, 3.0)
    assert af.peak(chans[0]) == 0.0

    # Clipping and NaN/infinite samples in a float file: played as silence, counted, never passed on.
    damaged = [list(c) for c in music]
    for i in range(0, len(damaged[0]), 997):
        damaged[0][i] = float("nan")
        damaged[1][i] = float("inf") if i % 2 else 1.5
    af.write_wav(path("damaged.wav"), 2, rate, damaged)
    report, err = run_json("--listen", "original", "--out", path("damaged-out.wav"), "damaged.wav", "damaged.wav")
    assert "NaN or infinite samples, played as silence" in err and "clipping" in err, err
    assert report["before"]["truePeak"] > 0.0 and report["after"]["truePeak"] > 0.0, report  # the 1.5 samples
    check_wav(path("damaged-out.wav"), rate, 2, 4.0)


def case_files():
    rate, delay = 44100, 100
    music = af.programme(12.0, rate)
    half = [[0.0] * delay + [0.5 * x for x in c[:-delay]] for c in music]  # 100 samples later, -6.02 dB
    af.write_wav(path("in.wav"), 2, rate, music)
    af.write_wav(path("out.wav"), 2, rate, half, float_format=False)

    report, _ = run_json("--block", "333", "--window", "3", "--listen", "delta", "--out", path("delta.wav"),
                         "--history", path("h.csv"), "in.wav", "out.wav")
    d = report["delay"]
    assert (d["samples"], d["inverted"], d["locked"]) == (delay, False, True), d
    near(d["ms"], 1000.0 * delay / rate, 0.001, "delay ms")
    near(report["differenceLu"], -6.02, 0.05, "difference")
    near(report["compensationDb"], 6.02, 0.05, "compensation")
    assert report["before"]["measured"] is None

    # DELTA cancels once the delay is locked and the window is full (16-bit AFTER: ~-90 dB floor).
    delta = check_wav(path("delta.wav"), rate, 2, 12.0)
    tail = slice(9 * rate, 12 * rate)
    for c in range(2):
        level = af.db(af.rms(delta[c][tail])) - af.db(af.rms(music[c][tail]))
        assert level < -60.0, f"DELTA channel {c} at {level:.1f} dB"
    with open(path("h.csv")) as f:
        assert 115 <= len(f.read().splitlines()) - 1 <= 120

    # MEASURE over the whole run: the measured readings and their difference.
    report, _ = run_json("--mode", "measure", "in.wav", "out.wav")
    for side in ("before", "after"):
        assert report[side]["measured"] is not None and report[side]["measuredTruePeak"] is not None
    near(report["after"]["measured"] - report["before"]["measured"], -6.02, 0.05, "measured difference")
    near(report["compensationDb"], report["before"]["measured"] - report["after"]["measured"], 0.05, "measured compensation")

    # A manual delay and a trim are used as given.
    report, _ = run_json("--delay", "2.5", "--trim", "-1.5", "in.wav", "out.wav")
    assert report["delay"]["samples"] == round(0.0025 * rate) and report["delay"]["locked"], report["delay"]
    near(report["appliedGainDb"], report["compensationDb"] - 1.5, 0.05, "trim on top of the compensation")


def case_chain():
    limiter = af.LIMITER
    if not af.have_limiter():
        print("x42-plugins (dpl) not installed")
        sys.exit(af.SKIP)

    rate = 48000
    music = af.programme(14.0, rate)
    af.write_wav(path("in.wav"), 2, rate, music)
    report, err = run_json("--chain", limiter + ":gain=8,threshold=-3", "--window", "3", "in.wav")
    assert "x42-dpl" in err, err
    d = report["delay"]
    assert d["locked"] and not d["inverted"] and d["samples"] > 0, d  # the limiter's lookahead, found by AFTER
    if af.ffmpeg():
        assert d["samples"] == af.lv2_latency(limiter), d  # as measured outside Olvo
    # +8 dB into a -3 dBFS ceiling: louder, and the peaks held down.
    near(report["differenceLu"], 8.0, 1.5, "difference")
    near(report["compensationDb"], -report["differenceLu"], 0.01, "compensation")
    assert report["after"]["truePeak"] < report["before"]["truePeak"] + 8.0 - 3.0, report

    # An unknown parameter names the plug-in and lists what it has.
    code, _, stderr = run("--chain", limiter + ":loudness=3", "in.wav")
    assert code == 2 and "loudness" in stderr and "Threshold" in stderr, stderr


def case_hosted_pair():
    """The JUCE-built bundles as a host sees them: a BEFORE and an AFTER instance of
    the same bundle in one host process find each other, in stereo and in 5.1
    (the VST3 on that bus layout, the LV2 bundle's 5.1 plug-in). The hosted
    AFTER trims +6 dB, which it applies only while linked to its BEFORE."""
    vst3, lv2_folder, olvo_lv2 = sys.argv[3], sys.argv[4], sys.argv[5]
    rate = 48000
    af.write_wav(path("in.wav"), 2, rate, af.programme(8.0, rate))
    af.write_wav(path("in51.wav"), 6, rate, surround(6, 8.0, rate), mask=MASK_51)

    for before, after, env, given, layout in (
        (vst3 + ":Papel=ANTES", vst3 + ":Ajuste=6", {}, "in.wav", "stereo"),
        (olvo_lv2 + ":Papel=ANTES", olvo_lv2 + ":Ajuste=6", {"LV2_PATH": lv2_folder}, "in.wav", "stereo"),
        (vst3 + ":Papel=ANTES", vst3 + ":Ajuste=6", {}, "in51.wav", "5.1"),
        (olvo_lv2 + ":5_1:Papel=ANTES", olvo_lv2 + ":5_1:Ajuste=6", {"LV2_PATH": lv2_folder}, "in51.wav", "5.1"),
    ):
        ENV.update(env)
        report, err = run_json("--chain", before, "--chain", after, "--window", "3", given)
        assert (report["linkStatus"], report["layout"]) == (0, layout), report
        near(report["differenceLu"], 6.0, 0.05, f"{after} in {layout}: the hosted AFTER's trim (so it linked to its BEFORE)")

def check_one_error(args, named, stdin=None, out=None):
    code, stdout, stderr = run(*args, stdin=stdin)
    lines = stderr.strip().splitlines()
    assert code == 2, f"{args}: exit {code}"
    assert stdout == "", f"{args}: stdout {stdout!r}"
    assert len(lines) == 1 and named in lines[0], f"{args}: stderr {stderr!r}"
    assert out is None or not os.path.exists(out), f"{args}: {out} written despite the error"
    return lines[0]


def case_inputs():
    """MP3 (its encoder delay found as the chain's), WAV and FLAC streams on
    standard input, and inputs that are cut short, damaged or not audio."""
    rate, delay = 48000, 100
    music = af.programme(12.0, rate)
    af.write_wav(path("in.wav"), 2, rate, music)
    later = [[0.0] * delay + [0.5 * x for x in c[:-delay]] for c in music]  # 100 samples later, -6.02 dB
    af.write_wav(path("later.wav"), 2, rate, later)
    with open(path("in.wav"), "rb") as f:
        wav_bytes = f.read()

    # A WAV stream whose header states no length, as ffmpeg writes one to a pipe, on either side.
    af.write_wav(path("streamed.wav"), 2, rate, later, streamed=True)
    with open(path("streamed.wav"), "rb") as f:
        streamed = f.read()
    for args, stdin in ((["in.wav", "-"], streamed), (["-", "later.wav"], wav_bytes)):
        report, _ = run_json("--window", "3", *args, stdin=stdin)
        assert (report["delay"]["samples"], report["delay"]["locked"]) == (delay, True), (args, report["delay"])
        near(report["seconds"], 12.0, 1e-6, "stream length")
        near(report["differenceLu"], -6.02, 0.05, f"{args} difference")

    if af.ffmpeg():
        # FLAC on standard input states no length either.
        flac = subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-i", path("later.wav"),
                               "-sample_fmt", "s32", "-f", "flac", "-"], capture_output=True, check=True).stdout
        report, _ = run_json("--window", "3", "in.wav", "-", stdin=flac)
        assert report["delay"]["samples"] == delay and report["delay"]["locked"], report["delay"]
        near(report["differenceLu"], -6.02, 0.05, "FLAC stream difference")

        # MP3: the decoder hands over the encoder's delay plus the 529 samples of
        # MPEG decoding; the whole-run difference is what an outside meter reads.
        subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-i", path("in.wav"), "-c:a", "libmp3lame",
                        "-b:a", "256k", path("in.mp3")], check=True)
        report, err = run_json("--mode", "measure", "in.wav", "in.mp3")
        d = report["delay"]
        assert (d["samples"], d["inverted"], d["locked"]) == (af.lame_encoder_delay(path("in.mp3")) + 529, False, True), d
        expected = af.integrated_lufs(["-i", path("in.mp3")]) - af.integrated_lufs(["-i", path("in.wav")])
        near(report["differenceLu"], expected, 0.15, "MP3 against WAV")
        assert "in.wav is" in err and "padded with silence" in err, err  # the MP3 is longer by its delay and padding

        # Cut short: FLAC and MP3 are refused as WAV is, not played with silence for the rest.
        for name in ("cut.flac", "cut.mp3"):
            subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-i", path("in.wav"), path(name)], check=True)
        with open(path("in.mp3"), "rb") as f:
            mp3 = f.read()
        with open(path("noise.mp3"), "wb") as f:  # frames scrambled after the first few
            f.write(mp3[:2000] + bytes((b * 7 + 13) & 255 for b in mp3[2000:]))
        with open(path("cut.flac"), "rb") as f:
            flac = bytearray(f.read())
        for i in range(len(flac) // 2, len(flac) // 2 + 40):  # 40 bytes flipped mid-file
            flac[i] ^= 0x5A
        with open(path("damaged.flac"), "wb") as f:
            f.write(flac)
    else:
        print("ffmpeg not installed: MP3 and FLAC cases skipped")

    for name in ("in.wav", "cut.flac", "cut.mp3"):
        if os.path.exists(path(name)):
            with open(path(name), "rb") as f:
                data = f.read()
            with open(path("cut-" + name), "wb") as f:
                f.write(data[: len(data) * 2 // 5])
    open(path("empty.flac"), "wb").close()
    with open(path("text.mp3"), "w") as f:
        f.write("ID3 but not really\n" * 50)

    out = path("out.wav")
    cases = [
        (["in.wav", "cut-in.wav"], "cut-in.wav: truncated", None),
        (["in.wav", "empty.flac"], "empty.flac: empty file", None),
        (["in.wav", "text.mp3"], "text.mp3", None),
        (["-", "-"], "only one of the two files", wav_bytes),
        (["in.wav", "-"], "standard input: empty", b""),
        (["in.wav", "-"], "standard input: not a WAV or FLAC stream", b"ID3" + bytes(5000)),
        (["in.wav", "-"], "standard input: truncated", wav_bytes[: len(wav_bytes) // 3]),
    ]
    if os.path.exists(path("cut-cut.flac")):
        cases += [(["in.wav", "cut-cut.flac"], "cut-cut.flac: truncated", None),
                  (["in.wav", "cut-cut.mp3"], "cut-cut.mp3: truncated", None),
                  (["in.wav", "noise.mp3"], "noise.mp3: damaged", None),
                  (["in.wav", "damaged.flac"], "damaged.flac: damaged FLAC data at", None)]
    for args, named, stdin in cases:
        check_one_error(["--out", out, *args], named, stdin=stdin, out=out)
    no_temporary_files(WORK)


def case_pictures():
    """The editor and the history graph drawn with no display at all."""
    rate = 48000
    music = af.programme(12.0, rate)
    af.write_wav(path("in.wav"), 2, rate, music)
    af.write_wav(path("louder.wav"), 2, rate, [[2.0 * x for x in c] for c in music])
    headless = {k: v for k, v in ENV.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    code, _, err = run("--quiet", "--snapshot", path("pics/editor.png"), "--history-png", path("pics/history.png"),
                       "in.wav", "louder.wav", env=headless)
    assert code == 0 and err == "", (code, err)

    # The built-in palette: background, BEFORE curve (sand), AFTER curve (turquoise).
    background, sand, turquoise = (0x0C, 0x11, 0x12), (0xD9, 0xC9, 0xA3), (0x3C, 0xC8, 0xB4)
    near_colour = lambda p, c: all(abs(a - b) <= 8 for a, b in zip(p, c))  # noqa: E731

    width, height, rows = af.read_png(path("pics/editor.png"))
    assert (width, height) == (560, 380), (width, height)
    assert near_colour(rows[2][width // 2], background), rows[2][width // 2]
    history = [p for y in range(266, 374) for p in rows[y][8:552]]
    for colour, name in ((sand, "BEFORE"), (turquoise, "AFTER")):
        assert sum(near_colour(p, colour) for p in history) > 100, f"no {name} curve in the editor's history graph"
    meters = {p for y in range(45, 170) for p in rows[y][10:240]}
    assert len(meters) > 50, "the readings panel is blank"

    width, height, rows = af.read_png(path("pics/history.png"))
    assert (width, height) == (1200, 400), (width, height)
    # 12 s of 60: the curves fill the newest fifth of the plot (x 32 … 1140 pixels) and nothing left of it.
    columns = {x for y in range(height) for x in range(width) if near_colour(rows[y][x], turquoise) and y < 330}
    assert columns and min(columns) > 32 + 0.75 * 1108 and max(columns) > 1120, (min(columns), max(columns))
    # AFTER is 6 dB louder than BEFORE: its curve sits 6 LU (36.8 pixels at 184 x 2 pixels per 60 LU) higher.
    x = 1100
    ys = {name: [y for y in range(height - 70) if near_colour(rows[y][x], c)] for name, c in (("before", sand), ("after", turquoise))}
    assert ys["before"] and ys["after"], ys
    near(sum(ys["before"]) / len(ys["before"]) - sum(ys["after"]) / len(ys["after"]), 6.02 * 368 / 60, 4.0, "curves' gap")
    no_temporary_files(path("pics"))

    # Where a picture cannot be written, the run is an error and writes nothing.
    os.makedirs(path("pics/taken.png"))
    check_one_error(["--history-png", path("pics/taken.png"), "--out", path("pics/out.wav"), "in.wav", "louder.wav"],
                    "taken.png", out=path("pics/out.wav"))


def case_loudness_range():
    """EBU Tech 3342 signals 1 and 3 in one comparison (loudness range 10 and
    20 LU), programme against ffmpeg's meter, and no range where there is none."""
    rate = 44100
    af.write_wav(path("case1.wav"), 1, rate, [af.tones(rate, [-20, -30], 20.0)])
    af.write_wav(path("case3.wav"), 1, rate, [af.tones(rate, [-40, -20], 20.0)])
    report, _ = run_json("case1.wav", "case3.wav")
    near(report["before"]["lra"], 10.0, 1.0, "Tech 3342 case 1")
    near(report["after"]["lra"], 20.0, 1.0, "Tech 3342 case 3")
    code, out, _ = run("case1.wav", "case3.wav")
    assert code == 0 and "LOUDNESS RANGE" in out, out

    music = af.programme(30.0, rate)
    af.write_wav(path("music.wav"), 2, rate, music)
    report, _ = run_json("music.wav", "music.wav")
    if af.ffmpeg():
        near(report["before"]["lra"], af.loudness_range(["-i", path("music.wav")]), 0.3, "programme against ffmpeg")
    assert report["before"]["lra"] == report["after"]["lra"]

    af.write_wav(path("short.wav"), 2, rate, [c[: int(2.9 * rate)] for c in music])  # no full 3 s window
    report, _ = run_json("short.wav", "short.wav")
    assert report["before"]["lra"] is None and report["after"]["lra"] is None, report


def case_batch():
    """20 pairs, one with a broken file: 19 rows and one error row, the exit
    status as documented, JSON lines that parse, in LIST order."""
    rate = 48000
    music = af.programme(4.0, rate)[0]  # mono keeps the 21 files quick to write
    af.write_wav(path("master.wav"), 1, rate, [music])
    os.makedirs(path("enc"))
    gains = [0.25 * i for i in range(20)]  # AFTER 0 … 4.75 dB louder
    lines = ["before,after,label"]
    for i, g in enumerate(gains):
        af.write_wav(path(f"enc/v{i:02}.wav"), 1, rate, [array("f", (x * 10 ** (g / 20) for x in music))])
        lines.append(f"master.wav,enc/v{i:02}.wav,take {i}")
    with open(path("enc/v13.wav"), "rb") as f:
        data = f.read()
    with open(path("enc/v13.wav"), "wb") as f:
        f.write(data[: len(data) // 2])
    with open(path("list.csv"), "w") as f:
        f.write("\n".join(lines) + "\n")

    code, out, err = run("--batch", "--json", "-j", "2", "list.csv")
    assert code == 2, (code, err)
    objects = [json.loads(line, parse_constant=reject_constant) for line in out.splitlines()]
    assert [o["label"] for o in objects] == [f"take {i}" for i in range(20)]
    for i, o in enumerate(objects):
        assert list(o) == ["label", "before", "after", "verdict", "failures", "error", "notes", "report"], list(o)
        if i == 13:
            assert o["report"] is None and o["verdict"] == "error" and "v13.wav: truncated" in o["error"], o
            continue
        assert o["error"] is None and o["verdict"] is None and list(o["report"]) == TOP_KEYS, o
        near(o["report"]["differenceLu"], gains[i], 0.05, f"take {i}")
        assert o["report"]["delay"]["samples"] == 0 and o["before"] == "master.wav", o

    # The table: a header, 20 rows (one an error row), a count; thresholds judge the rest.
    code, out, _ = run("--batch", "--max-diff", "1", "--max-true-peak", "0", "list.csv")
    assert code == 2, code
    rows = out.splitlines()
    assert rows[0].split()[:3] == ["LABEL", "DELAY", "POLARITY"] and "VERDICT" in rows[0], rows[0]
    assert len([r for r in rows[1:21] if r.startswith("take ")]) == 20, out
    assert "ERROR:" in rows[14] and "v13.wav" in rows[14] and sum("ERROR" in r for r in rows) == 1, out
    assert sum(" pass" in r for r in rows) == 5 and sum("FAIL" in r for r in rows[1:21]) == 14, out  # up to 1 LU passes
    assert "20 pairs: 19 compared (14 FAIL), 1 error" in out, out

    # Without the broken pair (takes 0 to 5): 1 when a threshold fails, 0 when all pass.
    with open(path("good.csv"), "w") as f:
        f.write("\n".join(lines[:7]) + "\n")
    assert run("--batch", "--quiet", "--max-diff", "1", "good.csv")[0] == 1
    assert run("--batch", "--quiet", "--max-diff", "5", "--max-true-peak", "20", "good.csv")[0] == 0
    # The LIST on standard input: a comment, CSV quoting, a line that is no pair.
    shutil.copy(path("enc/v04.wav"), path("take, two.wav"))
    listed = b'# from a pipe\nmaster.wav,enc/v01.wav\n master.wav , "take, two.wav","say ""hi"""\nonly-one\n'
    code, out, _ = run("--batch", "--json", "-", stdin=listed)
    objects = [json.loads(line) for line in out.splitlines()]
    assert code == 2 and [o["label"] for o in objects] == ["v01.wav", 'say "hi"', "line 4"], out
    assert objects[1]["before"] == "master.wav" and objects[1]["after"] == "take, two.wav", objects[1]
    near(objects[1]["report"]["differenceLu"], 1.0, 0.05, "quoted pair")
    assert "got 1 field" in objects[2]["error"], objects[2]

    # Two folders, paired by name without extension; a file with no partner is an error row.
    os.makedirs(path("masters"))
    for name in ("v02", "v05"):
        shutil.copy(path(f"enc/{name}.wav"), path(f"masters/{name}.wav"))
    shutil.copy(path("master.wav"), path("masters/extra.wav"))
    with open(path("masters/notes.txt"), "w") as f:
        f.write("not audio, not listed\n")
    code, out, _ = run("--batch", "--json", "masters", "enc")
    objects = {o["label"]: o for o in map(json.loads, out.splitlines())}
    assert code == 2 and len(objects) == 21, (code, sorted(objects))
    assert objects["v05"]["report"]["differenceLu"] == 0 and objects["v02"]["error"] is None
    assert "no audio file named v01.*" in objects["v01"]["error"] and "no audio file named extra.*" in objects["extra"]["error"]

    # The list itself unreadable: one error line, nothing else.
    check_one_error(["--batch", "missing.csv"], "missing.csv")
    check_one_error(["--batch", "--out", "x.wav", "list.csv"], "--out")


def case_isolate():
    """--isolate: BEFORE runs in a child process that olvo-compare feeds block by
    block through a pipe, as hosts that sandbox plug-ins do, and the pair links
    through shared memory of the run's own. AFTER must report and output exactly
    what the one-process run gives, and the run must leave no segment behind."""
    def segments():
        return {n for n in os.listdir("/dev/shm") if n.startswith("olvo-compare-")} if os.path.isdir("/dev/shm") else set()

    left_before = segments()
    together, _ = run_json("--demo", "--out", path("together"))
    apart, err = run_json("--demo", "--isolate", "--out", path("apart"))
    assert "BEFORE in another process" in err, err
    assert apart == together, (apart, together)
    for name in ("matched.wav", "delta.wav", "history.csv"):
        with open(os.path.join(path("together"), name), "rb") as a, open(os.path.join(path("apart"), name), "rb") as b:
            assert a.read() == b.read(), name + " differs between the one-process and the two-process run"
    assert segments() == left_before, segments() - left_before

    code, out, err = run("--isolate", "--block", "300", os.path.join(path("together"), "before.wav"),
                         os.path.join(path("together"), "after.wav"))
    assert code == 0, err
    assert "Note: BEFORE in another process" in out and "LINKED" in out, out


def case_true_peak():
    """The TRUE PEAK that --json reports is the meter's reading the plug-in shows:
    steady sines (faded in and out over 20 ms) whose exact peak is their
    amplitude, up to 20 kHz at 44.1 kHz and to 0.45 x rate at 96 and 192 kHz,
    one with every sample 3 dB below it. The meter reads such sines within
    0.02 dB; the human report shows the same figure to one decimal, as the
    plug-in does."""
    level = -6.0
    amplitude = 10.0 ** (level / 20.0)
    # (3/7 x 192 kHz at 0 degrees: seven places between samples for ever, read 0.1 dB low by a 2x estimator)
    cases = [(44100, 44100 / 4, 45.0), (44100, 19000.0, 10.0), (44100, 20000.0, 70.0), (48000, 20000.0, 30.0),
             (96000, 0.45 * 96000, 20.0), (192000, 0.45 * 192000, 50.0), (192000, 3 * 192000 / 7, 0.0)]
    for rate, frequency, degrees in cases:
        n, fade = 2 * rate, int(0.02 * rate)
        tone = [amplitude * math.sin(2.0 * math.pi * frequency * i / rate + math.radians(degrees)) for i in range(n)]
        for i in range(fade):
            w = 0.5 - 0.5 * math.cos(math.pi * i / fade)
            tone[i] *= w
            tone[n - 1 - i] *= w
        name = f"sine-{rate}-{int(frequency)}.wav"
        af.write_wav(path(name), 1, rate, [tone])
        what = f"{frequency:.0f} Hz at {rate} Hz"

        report, _ = run_json(name, name)
        peak = report["before"]["truePeak"]
        assert report["after"]["truePeak"] == peak, (what, report["before"], report["after"])
        near(peak, level, 0.03, what + ": true peak")
        if frequency == rate / 4:  # every sample at +-0.707 of the peak: the sample peak is 3 dB lower
            near(af.db(af.peak(tone)), level - 3.01, 0.01, what + ": sample peak")

        code, out, _ = run(name, name)
        assert code == 0
        row = next(line for line in out.splitlines() if line.strip().startswith("TRUE PEAK"))
        shown = f"{round(peak, 1):.1f}".replace("-0.0", "0.0")
        assert row.split()[2:] == [shown, "dBTP", shown, "dBTP"], (what, row, peak)


# WAV channel masks: FL FR FC LFE BL BR (5.1), with SL SR for BL BR (5.1 as some
# programs write it), + SL SR (7.1: BL BR its rear pair), + TFL TFR TBL TBR (7.1.4).
MASK_51, MASK_51_SIDE, MASK_71, MASK_714 = 0x3F, 0x60F, 0x63F, 0x2D63F


def surround(channels, seconds, rate, gains=None):
    """`channels` programme channels told apart (one noise, each channel shifted by
    its own 0.1 s), each at its gain."""
    base = af.programme(seconds, rate)[0]
    out = []
    for c in range(channels):
        shift = 4801 * c % len(base)
        g = gains[c] if gains else 1.0
        out.append(array("f", (g * x for x in base[shift:] + base[:shift])))
    return out


def case_layouts():
    """Which layout a file is read as: its channel mask, its channel count when
    it names no speakers (and the note that says so), --layout; the files that
    are refused; the layout in the report and the JSON."""
    rate = 48000
    music = surround(12, 4.0, rate)
    files = {"51.wav": (6, MASK_51), "51side.wav": (6, MASK_51_SIDE), "714.wav": (12, MASK_714), "6.wav": (6, None),
             "8.wav": (8, None), "mask0.wav": (6, 0), "5bits.wav": (6, 0x1F), "flc.wav": (6, 0x5F),
             "three.wav": (3, None), "stereo.wav": (2, None)}
    for name, (channels, mask) in files.items():
        af.write_wav(path(name), channels, rate, music[:channels], mask=mask)

    read_as = [  # (arguments, layout, note on how the layout was chosen)
        (["stereo.wav", "stereo.wav"], "stereo", None),
        (["51.wav", "51.wav"], "5.1", None),
        (["51side.wav", "51.wav"], "5.1", None),
        (["714.wav", "714.wav"], "7.1.4", None),
        (["6.wav", "51.wav"], "5.1", "6.wav: 6 channels without a channel mask, read as 5.1 (L R C LFE Ls Rs)"),
        (["8.wav", "8.wav"], "7.1", "8.wav: 8 channels without a channel mask, read as 7.1 (L R C LFE Lrs Rrs Lss Rss)"),
        (["mask0.wav", "51.wav"], "5.1", "mask0.wav: 6 channels and a channel mask that names no speaker, read as 5.1"),
        (["--layout", "5.1", "flc.wav", "5bits.wav"], "5.1", None),
    ]
    if af.ffmpeg():
        subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-i", path("51.wav"), "-sample_fmt", "s32",
                        path("51.flac")], check=True)
        read_as.append((["51.flac", "51.wav"], "5.1", None))
    for args, layout, note in read_as:
        report, err = run_json(*args)
        assert report["layout"] == layout, (args, report["layout"])
        assert (note in err) if note else "channel mask" not in err, (args, err)

    # The human report names a multichannel layout and its speakers; mono and stereo reports stay as they were.
    code, out, _ = run("6.wav", "51.wav")
    assert code == 0 and "  Layout              5.1 (L R C LFE Ls Rs)\n" in out and "Note: 6.wav: 6 channels" in out, out
    code, out, _ = run("stereo.wav", "stereo.wav")
    assert code == 0 and "Layout" not in out, out

    refused = [
        (["5bits.wav", "51.wav"], "5bits.wav: its channel mask 0x1F names 5 speakers (FL FR FC LFE BL) for 6 channels"),
        (["flc.wav", "51.wav"], "flc.wav: its speakers (FL FR FC LFE BL FLC, channel mask 0x5F) are no layout Olvo takes"),
        (["three.wav", "three.wav"], "three.wav: 3 channels: no layout Olvo takes has that many"),
        (["--layout", "7.1", "51.wav", "51.wav"], "51.wav: 6 channels, but --layout 7.1 has 8"),
        (["--layout", "9.1", "51.wav", "51.wav"], "--layout takes mono, stereo, 5.0, 5.1, 7.0, 7.1, 5.1.4 or 7.1.4, not '9.1'"),
        (["51.wav", "714.wav"], "714.wav: 7.1.4 differs from 5.1 of 51.wav"),
        (["51.wav", "stereo.wav"], "stereo.wav: stereo differs from 5.1 of 51.wav"),
    ]
    if af.ffmpeg():  # FLAC names speakers in a tag of its own
        subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-i", path("51.wav"), "-sample_fmt", "s32",
                        "-metadata", f"WAVEFORMATEXTENSIBLE_CHANNEL_MASK={MASK_71:#x}", path("tagged.flac")], check=True)
        refused.append((["tagged.flac", "51.wav"], "tagged.flac: its channel mask 0x63F names 8 speakers"))
    for args, named in refused:
        check_one_error(["--out", path("out.wav"), *args], named, out=path("out.wav"))


def case_surround():
    """A 5.1 chain end to end: its processed copy found, matched and written
    back channel by channel; the channel weights (a 7.1 file's rear pair
    counts 1, its side pair 1.41, an LFE nothing); BEFORE's reading against
    ffmpeg's meter; ORIGINAL written back as the file was; --isolate alike."""
    rate, delay, seconds = 48000, 100, 8.0
    gains = [1.0, 0.9, 0.8, 0.5, 0.7, 0.6]
    music = surround(6, seconds, rate, gains)
    processed = [array("f", [0.0] * delay) + array("f", (0.7079 * x for x in c[:-delay])) for c in music]  # -3 dB
    af.write_wav(path("in.wav"), 6, rate, music, mask=MASK_51)
    af.write_wav(path("processed.wav"), 6, rate, processed, mask=MASK_51)

    report, _ = run_json("--window", "3", "--out", path("matched.wav"), "in.wav", "processed.wav")
    d = report["delay"]
    assert (report["layout"], report["linkStatus"], d["samples"], d["locked"]) == ("5.1", 0, delay, True), report
    near(report["differenceLu"], -3.0, 0.05, "AFTER - BEFORE")
    # PROCESSED plays every channel at its input's level once the window is full.
    assert af.wav_channel_mask(path("matched.wav")) == MASK_51
    matched = check_wav(path("matched.wav"), rate, 6, seconds)
    tail = slice(4 * rate, int(seconds * rate))
    for c in range(6):
        near(af.db(af.rms(matched[c][tail])) - af.db(af.rms(music[c][tail])), 0.0, 0.1, f"PROCESSED channel {c}")
    if af.ffmpeg():  # its meter weighs 5.1's surrounds as BS.1770 does
        near(report["before"]["integrated"], af.integrated_lufs(["-i", path("in.wav")]), 0.1, "BEFORE against ffmpeg")
        near(af.integrated_lufs(["-i", path("matched.wav")], 4.0), af.integrated_lufs(["-i", path("in.wav")], 4.0), 0.1,
             "PROCESSED against the input")

    code, out, _ = run("in.wav", "processed.wav")
    assert code == 0 and "Layout              5.1" in out and "LINKED" in out, out
    apart, _ = run_json("--isolate", "--window", "3", "in.wav", "processed.wav")
    together, _ = run_json("--window", "3", "in.wav", "processed.wav")
    assert apart == together, (apart, together)

    # The same signal in a 7.1 file's rear pair (WAV's BL BR) and in its side pair (SL SR): +1.5 LU.
    silent, signal = array("f", [0.0]) * len(music[0]), music[0]
    rear = [silent] * 4 + [signal, signal] + [silent] * 2
    af.write_wav(path("rear.wav"), 8, rate, rear, mask=MASK_71)
    af.write_wav(path("side.wav"), 8, rate, rear[:4] + rear[6:] + rear[4:6], mask=MASK_71)
    report, _ = run_json("rear.wav", "side.wav")
    near(report["differenceLu"], 10 * math.log10(1.41), 0.02, "side pair against rear pair")
    af.write_wav(path("lfe.wav"), 6, rate, [silent] * 3 + [signal] + [silent] * 2, mask=MASK_51)
    report, _ = run_json("lfe.wav", "lfe.wav")
    assert report["before"]["integrated"] is None and report["after"]["integrated"] is None, report

    # ORIGINAL is BEFORE's input (no delay here): written back channel by channel, with its mask
    # (to within float rounding, as in stereo; the channels differ by far more from one another).
    af.write_wav(path("71.wav"), 8, rate, surround(8, 4.0, rate), mask=MASK_71)
    run_json("--listen", "original", "--out", path("original.wav"), "71.wav", "71.wav")
    assert af.wav_channel_mask(path("original.wav")) == MASK_71
    _, given, _ = af.read_wav(path("71.wav"))
    written = check_wav(path("original.wav"), rate, 8, 4.0)
    for c in range(8):
        assert max(abs(x - y) for x, y in zip(given[c], written[c])) < 1e-6, f"ORIGINAL channel {c} differs from the input's"


CASES = {"Demo": case_demo, "Errors": case_errors, "BadInput": case_bad_input, "Files": case_files,
         "Chain": case_chain, "HostedPair": case_hosted_pair, "Inputs": case_inputs, "Pictures": case_pictures,
         "LoudnessRange": case_loudness_range, "Batch": case_batch, "Isolate": case_isolate,
         "TruePeak": case_true_peak, "Layouts": case_layouts, "Surround": case_surround}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print(sys.argv[2], "passed")
