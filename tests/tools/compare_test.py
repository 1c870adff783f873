#!/usr/bin/env python3
"""olvo-compare from the outside: exit codes, the report, the JSON object, the
files it writes, bad input. Usage: compare_test.py OLVO_COMPARE CASE"""

import atexit
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audiofiles as af  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="olvo-compare-test-")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)
ENV = dict(os.environ, HOME=WORK, XDG_CONFIG_HOME=os.path.join(WORK, ".config"))

SIDE_KEYS = ["momentary", "shortTerm", "integrated", "truePeak", "plr", "measured", "measuredTruePeak",
             "maxMomentary", "maxShortTerm"]
TOP_KEYS = ["sampleRate", "seconds", "before", "after", "delay", "differenceLu", "compensationDb", "appliedGainDb",
            "linkStatus"]
DELAY_KEYS = ["samples", "ms", "inverted", "locked", "orderWrong"]


def path(name):
    return os.path.join(WORK, name)


def run(*args):
    p = subprocess.run([TOOL, *args], capture_output=True, text=True, env=ENV, cwd=WORK, timeout=600)
    return p.returncode, p.stdout, p.stderr


def reject_constant(name):
    raise ValueError(f"non-standard JSON constant {name}")


def run_json(*args):
    code, out, err = run("--json", *args)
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
    the same bundle in one host process find each other. The hosted AFTER trims
    +6 dB, which it applies only while linked to its BEFORE."""
    vst3, lv2_folder, olvo_lv2 = sys.argv[3], sys.argv[4], sys.argv[5]
    rate = 48000
    af.write_wav(path("in.wav"), 2, rate, af.programme(8.0, rate))

    for before, after, env in (
        (vst3 + ":Papel=ANTES", vst3 + ":Ajuste=6", {}),
        (olvo_lv2 + ":Papel=ANTES", olvo_lv2 + ":Ajuste=6", {"LV2_PATH": lv2_folder}),
    ):
        ENV.update(env)
        report, err = run_json("--chain", before, "--chain", after, "--window", "3", "in.wav")
        assert report["linkStatus"] == 0, report
        near(report["differenceLu"], 6.0, 0.05, f"{after}: the hosted AFTER's trim (so it linked to its BEFORE)")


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


CASES = {"Demo": case_demo, "Errors": case_errors, "BadInput": case_bad_input, "Files": case_files,
         "Chain": case_chain, "HostedPair": case_hosted_pair, "Isolate": case_isolate}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print(sys.argv[2], "passed")
