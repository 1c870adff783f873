#!/usr/bin/env python3
"""Olvo in a host we did not write: one ffmpeg filter graph runs BEFORE (the
LV2 bundle, role 0), a third-party effect and AFTER (role 1) in one process,
in real time, and the audio AFTER plays is checked.

  Volume:  a pure +6 dB in between. DELTA is silence within -60 dB once the
           delay is locked and the window is full; PROCESSED has the input's
           integrated loudness (ffmpeg's ebur128) within 0.2 LU.
  Limiter: x42's lookahead limiter in between. ORIGINAL is the input delayed by
           exactly the limiter's latency.

Needs LV2_PATH (the bundle's folder and /usr/lib/lv2) and OLVO_LV2_URI."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audiofiles as af  # noqa: E402

OLVO = os.environ["OLVO_LV2_URI"]
RATE = 48000
SPEED = 2.0  # real time, twice as fast: the delay thread still sees several runs per file
WORK = tempfile.mkdtemp(prefix="olvo-ffmpeg-")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)


def path(name):
    return os.path.join(WORK, name)


def make_input(seconds):
    """Two differently coloured noises under a slow tremolo: programme-like and stereo."""
    src = path("input.wav")
    subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"anoisesrc=d={seconds}:c=pink:r={RATE}:a=0.3:s=11",
                    "-f", "lavfi", "-i", f"anoisesrc=d={seconds}:c=brown:r={RATE}:a=0.5:s=12",
                    "-filter_complex", "[0][1]amerge=inputs=2,tremolo=f=0.4:d=0.6",
                    "-c:a", "pcm_f32le", src], check=True)
    return src


def run_chain(src, effect, listen, name):
    """BEFORE -> effect -> AFTER in one graph; returns AFTER's output as two channels."""
    graph = ",".join([
        f"arealtime=speed={SPEED}",
        af.lv2(OLVO, "role=0|pair=3|window=0"),
        effect,
        af.lv2(OLVO, f"role=1|pair=3|window=0|listen={listen}"),
    ])
    dst = path(name)
    subprocess.run([af.ffmpeg(), "-hide_banner", "-loglevel", "error", "-y", "-i", src, "-af", graph,
                    "-f", "f32le", dst], check=True)
    return dst, af.read_raw_stereo(dst)


def case_volume():
    seconds, settled = 24, 14  # lock after three 2 s runs (12 s of audio at twice real time), then a 3 s window
    src = make_input(seconds)
    _, chans = af.read_wav(src)[:2]

    _, delta = run_chain(src, "volume=6dB", 2, "delta.raw")
    assert len(delta[0]) == len(chans[0]), (len(delta[0]), len(chans[0]))
    tail = slice(settled * RATE, seconds * RATE)
    for c in range(2):
        level = af.db(af.rms(delta[c][tail])) - af.db(af.rms(chans[c][tail]))
        top = af.db(af.peak(delta[c][tail]))
        print(f"DELTA channel {c}: {level:.1f} dB below the input, peak {top:.1f} dBFS")
        assert level < -60.0 and top < -60.0, "DELTA is not silence"

    processed, _ = run_chain(src, "volume=6dB", 0, "processed.raw")
    raw = ["-f", "f32le", "-ar", str(RATE), "-ac", "2", "-i", processed]
    got, want = af.integrated_lufs(raw, settled), af.integrated_lufs(["-i", src], settled)
    print(f"PROCESSED {got:.2f} LUFS, input {want:.2f} LUFS")
    assert abs(got - want) <= 0.2, "PROCESSED is not level-matched"


def case_limiter():
    if not af.have_limiter():
        print("x42-plugins (dpl) not installed")
        sys.exit(af.SKIP)

    latency = af.lv2_latency(af.LIMITER)
    print(f"limiter latency: {latency} samples")
    assert latency > 0

    seconds, settled = 30, 16
    src = make_input(seconds)
    _, chans = af.read_wav(src)[:2]
    _, original = run_chain(src, af.lv2(af.LIMITER, "gain=8|threshold=-3"), 1, "original.raw")

    # ORIGINAL is BEFORE's input moved by the found delay: sample for sample the input, `latency` later.
    for c in range(2):
        worst = max(abs(original[c][i] - chans[c][i - latency]) for i in range(settled * RATE, seconds * RATE))
        print(f"ORIGINAL channel {c}: largest difference from the input delayed {latency} samples: {worst:.2e}")
        assert worst <= 1e-6, "ORIGINAL is not the input delayed by the limiter's latency"


if __name__ == "__main__":
    {"Volume": case_volume, "Limiter": case_limiter}[sys.argv[1]]()
    print(sys.argv[1], "passed")
