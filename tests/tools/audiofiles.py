"""Small audio helpers for the tool tests: float WAV files, test signals and
ffmpeg's own loudness meter as an outside reference. Standard library only."""

import math
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import zlib
from array import array

SKIP = 77  # CTest's skip code for a missing optional program or plug-in


def write_wav(path, channels, rate, frames, float_format=True, declared_channels=None, streamed=False, mask=None):
    """frames: list of per-channel sample sequences (floats). Writes IEEE float
    (format 3) or 16-bit PCM; streamed: sizes 0xFFFFFFFF, as written to a pipe;
    mask: WAVE_FORMAT_EXTENSIBLE with that channel mask."""
    n = len(frames[0]) if frames else 0
    count = declared_channels or channels
    if float_format:
        data = array("f", [0.0]) * (n * count)
        for c in range(count):
            data[c::count] = array("f", frames[min(c, channels - 1)])
        payload, fmt_tag, bits = data.tobytes(), 3, 32
    else:
        data = array("h", [0]) * (n * count)
        for c in range(count):
            data[c::count] = array("h", (max(-32768, min(32767, int(round(x * 32767)))) for x in frames[min(c, channels - 1)]))
        payload, fmt_tag, bits = data.tobytes(), 1, 16
    block = count * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, count, rate, rate * block, block, bits)
    if mask is not None:  # the sub-format GUID starts with the plain format tag
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, count, rate, rate * block, block, bits, 22, bits, mask)
        fmt += struct.pack("<H", fmt_tag) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    riff, data = (0xFFFFFFFF, 0xFFFFFFFF) if streamed else (4 + 8 + len(fmt) + 8 + len(payload), len(payload))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", riff) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", data) + payload)


def wav_channel_mask(path):
    """The channel mask of a WAVE_FORMAT_EXTENSIBLE file, None for a plain one."""
    with open(path, "rb") as f:
        head = f.read(1 << 12)
    at = head.find(b"fmt ")
    tag = struct.unpack("<H", head[at + 8:at + 10])[0]
    return struct.unpack("<I", head[at + 28:at + 32])[0] if tag == 0xFFFE else None


def read_wav(path):
    """Returns (rate, [channel arrays of floats], format tag) of a float or 16-bit WAV."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE", path
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # extensible: the sub-format's first two bytes are the tag
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    samples = array("f") if (tag == 3 and bits == 32) else array("h")
    samples.frombytes(data[: len(data) - len(data) % samples.itemsize])
    scale = 1.0 if samples.typecode == "f" else 1.0 / 32768.0
    chans = [array("f", (x * scale for x in samples[c::channels])) for c in range(channels)]
    return rate, chans, tag


def read_png(path):
    """Returns (width, height, rows) of an 8-bit RGB or RGBA PNG; rows[y][x] is an (r, g, b) tuple."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    pos, idat = 8, b""
    while pos < len(blob):
        size, tag = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + size]
        if tag == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + size
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, previous = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):  # undo the row filter
            a = line[i - bpp] if i >= bpp else 0
            b, c = previous[i], previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def read_raw_stereo(path):
    samples = array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return [samples[0::2], samples[1::2]]


def programme(seconds, rate, seed=3, right_gain=0.8):
    """Noise through a gentle low-pass under a slow level envelope: programme-like
    loudness movement, deterministic."""
    rng = random.Random(seed)
    n = int(seconds * rate)
    left, right = array("f", [0.0]) * n, array("f", [0.0]) * n
    state = 0.0
    w1, w2 = 2 * math.pi * 0.7 / rate, 2 * math.pi * 3.1 / rate
    for i in range(n):
        state = 0.8 * state + 0.2 * rng.gauss(0.0, 0.5)
        env = 0.3 + 0.25 * math.sin(w1 * i) + 0.15 * math.sin(w2 * i)
        left[i] = env * state
        right[i] = right_gain * env * state
    return [left, right]


def db(x):
    return 20.0 * math.log10(x) if x > 0 else -math.inf


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))


def peak(samples):
    return max((abs(x) for x in samples), default=0.0)


def ffmpeg():
    return os.environ.get("FFMPEG") or shutil.which("ffmpeg")


def loudness_range(args):
    """Loudness range (LU) by ffmpeg's ebur128 filter of an input given as ffmpeg input arguments."""
    out = subprocess.run([ffmpeg(), "-hide_banner", "-nostats", *args, "-af", "ebur128", "-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    summary = out[out.rfind("Summary:"):]
    return float(re.search(r"LRA:\s+(-?[\d.]+) LU", summary).group(1))


def tones(rate, levels_dbfs, seconds):
    """A 1 kHz sine stepping through peak levels, `seconds` each (EBU loudness test signals)."""
    n = int(seconds * rate)
    w = 2 * math.pi * 1000.0 / rate
    out = array("f")
    for k, level in enumerate(levels_dbfs):
        a = 10 ** (level / 20)
        out.extend(a * math.sin(w * (k * n + i)) for i in range(n))
    return out


def lame_encoder_delay(path):
    """The encoder delay (samples) stated in the LAME extension of the Xing/Info
    tag in the first frame (written by LAME and by ffmpeg's libmp3lame muxer)."""
    with open(path, "rb") as f:
        head = f.read(1 << 16)
    at = max(head.find(b"Xing"), head.find(b"Info"))
    assert at > 0, path + " has no Xing/Info tag"
    flags = struct.unpack(">I", head[at + 4:at + 8])[0]
    lame = at + 8 + 4 * bool(flags & 1) + 4 * bool(flags & 2) + 100 * bool(flags & 4) + 4 * bool(flags & 8)
    b = head[lame + 21:lame + 24]
    return (b[0] << 4) | (b[1] >> 4)


def integrated_lufs(args, start=0.0):
    """Integrated loudness by ffmpeg's ebur128 filter of an input given as
    ffmpeg input arguments, from `start` seconds on."""
    out = subprocess.run([ffmpeg(), "-hide_banner", "-nostats", *args, "-af", f"atrim=start={start},ebur128=framelog=verbose",
                          "-f", "null", "-"], capture_output=True, text=True, check=True).stderr
    summary = out[out.rfind("Summary:"):]
    return float(re.search(r"I:\s+(-?[\d.]+) LUFS", summary).group(1))


LIMITER = "http://gareus.org/oss/lv2/dpl#stereo"


def have_limiter():
    return os.path.isdir("/usr/lib/lv2/dpl.lv2")


def lv2(uri, controls=""):
    """An ffmpeg lv2 filter; ':' in the URI escaped for the filtergraph."""
    text = "lv2=p=" + uri.replace(":", "\\\\:")
    return text + (":c=" + controls if controls else "")


def lv2_latency(uri, rate=48000, controls=""):
    """The plug-in's latency in samples, measured outside Olvo: an impulse well
    below any threshold goes through it alone and comes out that much later."""
    impulse = [0.0] * rate
    impulse[4800] = 0.1
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "impulse.wav"), os.path.join(tmp, "out.raw")
        write_wav(src, 2, rate, [impulse, impulse])
        subprocess.run([ffmpeg(), "-hide_banner", "-loglevel", "error", "-y", "-i", src, "-af", lv2(uri, controls),
                        "-f", "f32le", dst], check=True)
        left = read_raw_stereo(dst)[0]
    at = max(range(len(left)), key=lambda i: abs(left[i]))
    assert abs(abs(left[at]) - 0.1) < 1e-3, f"the impulse came out at {left[at]}"
    return at - 4800
