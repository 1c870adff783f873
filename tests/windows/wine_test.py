#!/usr/bin/env python3
"""The Windows build under Wine, in a prefix of its own inside the build folder.

    wine_test.py WINDOWS_BUILD LINUX_BUILD CASE...

Cases: Imports (the binaries import Windows system DLLs only), PairHost (the
VST3 as BEFORE and AFTER around a known chain, with the same figures as the
Linux VST3 in the same host), Demo (olvo-compare.exe --demo reports what the
Linux olvo-compare reports), Isolate (BEFORE in a second Wine process, linked
through the Windows pair segment, stereo and 5.1), Segment (that segment's checks), Batch
(olvo-compare.exe --batch as on Linux), Inputs (an MP3, a WAV on standard
input and the history picture, as on Linux), Installer (the NSIS installer and its
uninstaller, silent, leaving nothing behind; the zip), Paths (settings and
themes in the folders Windows names, non-ASCII and unusable ones), State
(state saved on one system loads on the other), Editor (the AFTER editor in a window of
the pair host, its first paint as the screen shows it, against the Linux editor's).
LINUX_BUILD may be "-" when there is none: the comparisons with Linux are then left out.

One script for every case (longer than most files for that): they share one
Wine prefix, set up once per run, and the helpers that find the binaries of
both builds and compare their figures and pictures."""
import contextlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
from array import array

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import audiofiles as af  # noqa: E402 (the Linux tool tests' audio helpers)

WINDOWS, LINUX = sys.argv[1], sys.argv[2]
PREFIX = os.path.join(WINDOWS, "wineprefix")
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", LC_ALL="C.UTF-8",  # non-ASCII arguments as UTF-8
           # No Mono or Gecko installers: Olvo needs neither.
           WINEDLLOVERRIDES="mscoree,mshtml=")
VST3 = os.path.join(WINDOWS, "Olvo_artefacts", "Release", "VST3", "Olvo.vst3")
VST3_DLL = os.path.join(VST3, "Contents", "x86_64-win", "Olvo.vst3")
COMPARE = os.path.join(WINDOWS, "tools", "olvo-compare_artefacts", "Release", "olvo-compare.exe")
PAIR_HOST = os.path.join(WINDOWS, "tests", "host", "pairhost", "olvo_pair_host_artefacts", "Release", "olvo_pair_host.exe")
SEGMENT_PROBE = os.path.join(WINDOWS, "tests", "windows", "olvo_segment_probe.exe")
PATHS_PROBE = os.path.join(WINDOWS, "tests", "windows", "olvo_paths_probe_artefacts", "Release", "olvo_paths_probe.exe")
WORK = os.path.join(WINDOWS, "wine-test")


def windows_path(path):
    """Wine's Z: drive is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def find(path, name):
    """The built file, wherever the generator put it under its artefacts folder."""
    if os.path.exists(path):
        return path
    for folder, _, files in os.walk(WINDOWS):
        if name in files and "thirdparty" not in folder and "wineprefix" not in folder:
            return os.path.join(folder, name)
    raise AssertionError(f"{name} is not built under {WINDOWS}")


def prepare_prefix():
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        subprocess.run(["wineboot", "-i"], env=ENV, check=True, capture_output=True, timeout=600)
        subprocess.run(["wineserver", "-w"], env=ENV, check=True, timeout=600)


def wine(*args, timeout=600, cwd=None):
    text = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    for attempt in (1, 2):
        result = subprocess.run(["wine", *args], env=ENV, capture_output=True, timeout=timeout, cwd=cwd)
        # Once in a full run here, a program ended with status 1 and printed
        # nothing, which none of ours does (a failure always says why): Wine
        # failing to start it. Such a start is tried once more, and told.
        if result.returncode == 0 or result.stdout or result.stderr or attempt == 2:
            return result.returncode, text(result.stdout), text(result.stderr)
        print(f"note: wine {args[0]} ended with status {result.returncode} and no output; started again")


def imports_of(binary):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", binary], capture_output=True, text=True, check=True).stdout
    return [m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)], dump


def case_imports():
    """Only Windows system DLLs: each import is one a Windows system folder has
    (the prefix's system32 stands for it), none is a compiler or library DLL."""
    prepare_prefix()
    system = {name.lower() for name in os.listdir(os.path.join(PREFIX, "drive_c", "windows", "system32"))}
    for binary in (find(VST3_DLL, "Olvo.vst3"), find(COMPARE, "olvo-compare.exe"), find(PAIR_HOST, "olvo_pair_host.exe")):
        dlls, dump = imports_of(binary)
        assert dlls, f"{binary}: no imports found"
        foreign = [d for d in dlls if d.startswith("lib") or d not in system]
        assert not foreign, f"{binary} imports {foreign}"
        if binary.endswith(".vst3"):
            for export in ("GetPluginFactory", "InitDll", "ExitDll"):
                assert re.search(rf"\]\s*{export}\b", dump), f"{binary} does not export {export}"
        print(f"{os.path.basename(binary)}: {', '.join(sorted(dlls))}")


def linux_pair_host():
    """The Linux build's pair host and the VST3 it loads."""
    return (os.path.join(LINUX, "tests", "host", "pairhost", "olvo_pair_host_artefacts", "Release", "olvo_pair_host"),
            os.path.join(LINUX, "Olvo_artefacts", "Release", "VST3", "Olvo.vst3"))


def figures(text):
    """The lines a pair host run prints, its checks and readings to their printed
    decimals; the details in parentheses (a sample difference to nine decimals)
    may differ in the last places between the systems' maths libraries."""
    return [re.sub(r" \(.*\)$", "", line.strip()) for line in text.splitlines()
            if line.strip() and "audio thread" not in line]  # counted through imports on Windows only


def case_pair_host():
    prepare_prefix()
    code, out, err = wine(find(PAIR_HOST, "olvo_pair_host.exe"), find(VST3_DLL, "Olvo.vst3"))
    print(out, end="")
    assert code == 0, f"pair host under Wine: exit {code}\n{err}"
    if LINUX != "-":
        linux = subprocess.run(list(linux_pair_host()), capture_output=True, text=True, timeout=600)
        assert linux.returncode == 0, f"pair host on Linux: exit {linux.returncode}\n{linux.stdout}{linux.stderr}"
        assert figures(out) == figures(linux.stdout), f"Wine:\n{out}\nLinux:\n{linux.stdout}"


def report_lines(text):
    # Lines that name where the demo wrote its files differ by system.
    return [line.rstrip() for line in text.splitlines() if line.strip() and not re.search(r"[/\\]olvo-demo|wrote|written", line)]


def case_demo():
    prepare_prefix()
    code, out, err = wine(find(COMPARE, "olvo-compare.exe"), "--demo")
    assert code == 0, f"olvo-compare.exe --demo: exit {code}\n{out}{err}"
    print(out, end="")
    if LINUX != "-":
        linux = subprocess.run([os.path.join(LINUX, "tools", "olvo-compare_artefacts", "Release", "olvo-compare"), "--demo"],
                               capture_output=True, text=True, timeout=600, env=dict(os.environ, HOME=os.path.join(WINDOWS, "linux-home")))
        assert linux.returncode == 0, linux.stderr
        assert report_lines(out) == report_lines(linux.stdout), f"Wine:\n{out}\nLinux:\n{linux.stdout}"
        compare_editor_pictures(out, os.path.join(WINDOWS, "linux-home", "olvo-demo", "editor.png"))


def compare_editor_pictures(wine_report, linux_picture):
    """The AFTER editor the demo draws (headless, JUCE's software renderer) on
    both systems. Everything but text is drawn by the same code to the same
    pixels; text goes through each system's font engine (FreeType and
    DejaVu on Linux, GDI and Wine's fonts here), whose glyph edges differ. A
    first comparison found 3.8 % of the pixels different at all and 0.6 % by
    more than 24 levels, all in text: the limits, 6 % and 1.5 %, leave room
    for font versions, while a wrong colour, panel or layout changes far
    more."""
    folder = re.search(r"Demo files in C:\\(.*):", wine_report).group(1)
    wine_picture = os.path.join(PREFIX, "drive_c", *folder.split("\\"), "editor.png")
    compare_pictures(wine_picture, linux_picture, "editor picture")


def compare_pictures(wine_picture, linux_picture, what):
    """Two pictures drawn by the same code on both systems: they may differ
    only where text is drawn (see compare_editor_pictures for the limits)."""
    mismatch = text_aside_mismatch(wine_picture, linux_picture, what)
    assert mismatch is None, mismatch


def text_aside_mismatch(wine_picture, linux_picture, what, block_levels=None):
    """Why two pictures differ beyond their text, or None: another size, more
    than 6 % of the pixels different or 1.5 % by more than 24 levels; with
    block_levels, also an 8 x 8 block whose mean colour moves by more than
    that many levels (text alone moves a block's mean little: see case_editor)."""
    w1, h1, a = af.read_png(wine_picture)
    w2, h2, b = af.read_png(linux_picture)
    if (w1, h1) != (w2, h2):
        return f"{what} {w1}x{h1} under Wine, {w2}x{h2} on Linux"
    differ = large = 0
    for row_a, row_b in zip(a, b):
        for p, q in zip(row_a, row_b):
            d = max(abs(x - y) for x, y in zip(p, q))
            differ += d > 0
            large += d > 24
    pixels = w1 * h1
    report = f"{what}: {100 * differ / pixels:.1f} % of pixels differ, {100 * large / pixels:.1f} % by more than 24 levels"
    if block_levels is not None:
        worst, where = largest_block_difference(a, b, w1, h1)
        report += f", an 8 x 8 block's mean by {worst:.1f} levels at most (at {where})"
    print(report)
    if differ > 0.06 * pixels or large > 0.015 * pixels:
        return f"the {what}s differ beyond the text"
    if block_levels is not None and worst > block_levels:
        return f"the {what}s differ beyond the text in the block at {where}"
    return None


def largest_block_difference(a, b, width, height, size=8):
    """The largest difference (levels, any channel) between the mean colours
    of two pictures' size x size blocks, and where that block is."""
    worst, where = 0.0, (0, 0)
    for top in range(0, height, size):
        rows = range(top, min(top + size, height))
        for left in range(0, width, size):
            columns = range(left, min(left + size, width))
            sum_a, sum_b = [0, 0, 0], [0, 0, 0]
            for y in rows:
                for x in columns:
                    for c in range(3):
                        sum_a[c] += a[y][x][c]
                        sum_b[c] += b[y][x][c]
            d = max(abs(p - q) for p, q in zip(sum_a, sum_b)) / (len(rows) * len(columns))
            if d > worst:
                worst, where = d, (left, top)
    return worst, where


def case_isolate():
    """--isolate under Wine: BEFORE in a second Wine process, fed block by block
    through a pipe, linked through the Windows pair segment (a named mapping of
    the run's own); AFTER must report and output exactly what the one-process
    run gives."""
    prepare_prefix()
    compare = find(COMPARE, "olvo-compare.exe")
    results = {}
    for name, extra in (("together", []), ("apart", ["--isolate"])):
        folder = os.path.join(WORK, name)
        os.makedirs(folder, exist_ok=True)
        code, out, err = wine(compare, "--demo", "--json", "--out", windows_path(folder), *extra)
        assert code == 0, f"{name}: exit {code}\n{err}"
        results[name] = (json.loads(out), err)
    assert "BEFORE in another process" in results["apart"][1], results["apart"][1]
    assert results["apart"][0] == results["together"][0], results
    for name in ("matched.wav", "delta.wav", "history.csv"):
        with open(os.path.join(WORK, "together", name), "rb") as a, open(os.path.join(WORK, "apart", name), "rb") as b:
            assert a.read() == b.read(), f"{name} differs between the one-process and the two-process run"

    # A 5.1 pair across the two processes: its four further rings are
    # committed in the segment by the BEFORE's process and taken up by the
    # AFTER's (the chain: -3 dB on every channel, 240 samples later).
    folder = os.path.join(WORK, "surround")
    os.makedirs(folder, exist_ok=True)
    rate, seconds, delay = 48000, 8, 240
    left, right = af.programme(seconds, rate)
    channels = [left, right, af.programme(seconds, rate, seed=5)[0], af.programme(seconds, rate, seed=7)[0],
                af.programme(seconds, rate, seed=9)[1], af.programme(seconds, rate, seed=11)[1]]
    later = [array("f", [0.0] * delay) + array("f", (x * 10 ** (-3 / 20) for x in c[:len(c) - delay])) for c in channels]
    af.write_wav(os.path.join(folder, "input.wav"), 6, rate, channels, mask=0x3F)
    af.write_wav(os.path.join(folder, "chain.wav"), 6, rate, later, mask=0x3F)
    runs = {}
    for name, extra in (("together", []), ("apart", ["--isolate"])):
        code, out, err = wine(compare, "--json", *extra, "input.wav", "chain.wav", cwd=folder)
        assert code == 0, f"5.1 {name}: exit {code}\n{err}"
        runs[name] = json.loads(out)
    assert runs["apart"] == runs["together"], runs
    report = runs["apart"]
    assert report["layout"] == "5.1", report
    assert report["delay"]["samples"] == delay and report["linkStatus"] == 0, report
    assert abs(report["differenceLu"] + 3.0) < 0.1, report


def case_segment():
    """The Windows pair segment's checks (tests/windows/SegmentProbe.cpp)."""
    prepare_prefix()
    code, out, err = wine(find(SEGMENT_PROBE, "olvo_segment_probe.exe"))
    print(out, end="")
    assert code == 0, f"segment probe: exit {code}\n{err}"


def write_takes(name, seconds, takes):
    """A folder under the work folder with master.wav (mono programme at
    48 kHz) and, for each file name in takes, the same programme raised by
    its gain in dB; returns the folder."""
    folder = os.path.join(WORK, name)
    os.makedirs(folder, exist_ok=True)
    rate = 48000
    music = af.programme(seconds, rate)[0]
    af.write_wav(os.path.join(folder, "master.wav"), 1, rate, [music])
    for file, gain in takes.items():
        af.write_wav(os.path.join(folder, file), 1, rate, [array("f", (x * 10 ** (gain / 20) for x in music))])
    return folder


def case_batch():
    """--batch under Wine (each pair in a process of its own, started the
    Windows way, -j 2): the same JSON lines as on Linux, in LIST order, with
    the broken pair's error row and exit status 2."""

    prepare_prefix()
    folder = write_takes("batch", 4.0, {f"v{i}.wav": gain for i, gain in enumerate((0.0, 1.5, 3.0, 4.5))})
    lines = ["before,after,label"] + [f"master.wav,v{i}.wav,take {i}" for i in range(4)]
    with open(os.path.join(folder, "v2.wav"), "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "v2.wav"), "wb") as f:
        f.write(data[: len(data) // 2])
    with open(os.path.join(folder, "list.csv"), "w") as f:
        f.write("\n".join(lines) + "\n")

    code, out, err = wine(find(COMPARE, "olvo-compare.exe"), "--batch", "--json", "-j", "2", "list.csv", cwd=folder)
    assert code == 2, f"exit {code}\n{err}"
    rows = [json.loads(line) for line in out.splitlines()]
    assert [r["label"] for r in rows] == [f"take {i}" for i in range(4)], out
    assert rows[2]["verdict"] == "error" and "v2.wav: truncated" in rows[2]["error"], rows[2]
    for i in (0, 1, 3):
        assert rows[i]["error"] is None and rows[i]["report"]["delay"]["samples"] == 0, rows[i]
    print(out, end="")

    # A file name outside the ANSI code page on the command line, and through a batch child's.
    spanish = "toma de José Muñoz ñ.wav"
    shutil.copy(os.path.join(folder, "v1.wav"), os.path.join(folder, spanish))
    code, single, err = wine(find(COMPARE, "olvo-compare.exe"), "--json", "master.wav", spanish, cwd=folder)
    assert code == 0 and abs(json.loads(single)["differenceLu"] - 1.5) < 0.01, f"exit {code}\n{single}{err}"
    with open(os.path.join(folder, "spanish.csv"), "w", encoding="utf-8") as f:
        f.write(f"master.wav,{spanish},ñ\n")
    code, rows_out, err = wine(find(COMPARE, "olvo-compare.exe"), "--batch", "--json", "spanish.csv", cwd=folder)
    assert code == 0 and json.loads(rows_out)["report"]["differenceLu"] == 1.5, f"exit {code}\n{rows_out}{err}"

    if LINUX != "-":
        linux = subprocess.run([os.path.join(LINUX, "tools", "olvo-compare_artefacts", "Release", "olvo-compare"),
                                "--batch", "--json", "-j", "2", "list.csv"], capture_output=True, text=True, cwd=folder, timeout=600)
        assert linux.returncode == 2, linux.stderr
        def same_paths(row):  # an error names the file by its full path, which each system writes its way
            if row["error"]:
                row["error"] = re.sub(r"^.*[/\\]", "", row["error"].split(": ")[0]) + ": " + row["error"].split(": ", 1)[1]
            return row
        assert [same_paths(r) for r in rows] == [same_paths(json.loads(line)) for line in linux.stdout.splitlines()], \
            f"Wine:\n{out}\nLinux:\n{linux.stdout}"


def case_inputs():
    """What olvo-compare.exe reads and draws besides plain files: an MP3, a WAV
    on standard input, and the history graph as a picture; the figures as the
    Linux tool gives them for the same files (MP3 decoding is float code of
    its own on each system: compared to the printed decimal, delay exact)."""

    prepare_prefix()
    folder = write_takes("inputs", 6.0, {"louder.wav": 3.0})
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", "louder.wav", "-c:a", "libmp3lame", "-b:a", "192k", "louder.mp3"],
                   cwd=folder, check=True, timeout=600)

    compare = find(COMPARE, "olvo-compare.exe")
    code, mp3, err = wine(compare, "--json", "master.wav", "louder.mp3", cwd=folder)
    assert code == 0, f"MP3: exit {code}\n{err}"
    mp3 = json.loads(mp3)
    assert mp3["delay"]["locked"] and mp3["delay"]["samples"] > 0, mp3  # the encoder's delay

    with open(os.path.join(folder, "louder.wav"), "rb") as piped:
        result = subprocess.run(["wine", compare, "--json", "--history-png", "history.png", "master.wav", "-"],
                                env=ENV, stdin=piped, capture_output=True, timeout=600, cwd=folder)
    assert result.returncode == 0, f"standard input: exit {result.returncode}\n{result.stderr.decode('utf-8', 'replace')}"
    piped_report = json.loads(result.stdout)
    assert piped_report["delay"]["samples"] == 0 and piped_report["differenceLu"] == 3.0, piped_report
    with open(os.path.join(folder, "history.png"), "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (1200, 400), head
    print(f"MP3: delay {mp3['delay']['samples']} samples, AFTER - BEFORE {mp3['differenceLu']} LU; "
          f"standard input: AFTER - BEFORE {piped_report['differenceLu']} LU; history picture 1200 x 400")

    if LINUX != "-":
        tool = os.path.join(LINUX, "tools", "olvo-compare_artefacts", "Release", "olvo-compare")
        linux = subprocess.run([tool, "--json", "master.wav", "louder.mp3"], capture_output=True, text=True, cwd=folder, timeout=600)
        assert linux.returncode == 0, linux.stderr
        linux = json.loads(linux.stdout)
        assert mp3["delay"] == linux["delay"], f"Wine {mp3['delay']}, Linux {linux['delay']}"
        for key in ("differenceLu", "compensationDb"):
            assert round(mp3[key], 1) == round(linux[key], 1), f"{key}: Wine {mp3[key]}, Linux {linux[key]}"
        with open(os.path.join(folder, "louder.wav"), "rb") as piped:
            linux_piped = subprocess.run([tool, "--json", "--history-png", "history-linux.png", "master.wav", "-"],
                                         stdin=piped, capture_output=True, text=True, cwd=folder, timeout=600)
        assert linux_piped.returncode == 0, linux_piped.stderr
        assert piped_report == json.loads(linux_piped.stdout), f"Wine:\n{piped_report}\nLinux:\n{linux_piped.stdout}"
        compare_pictures(os.path.join(folder, "history.png"), os.path.join(folder, "history-linux.png"), "history picture")


def files_under(*folders):
    found = set()
    for folder in folders:
        for parent, dirs, files in os.walk(folder):
            found.update(os.path.join(parent, name) for name in dirs + files)
    return found


def registry(key):
    code, out, _ = wine("reg", "query", key, "/s")
    return out if code == 0 else ""


def case_installer():
    """The NSIS installer, silent (/S) with the PATH component (/PATH), then its
    uninstaller: the files where Windows hosts and users look, the user's PATH
    extended and restored exactly, nothing left behind. And the zip holds
    the same files."""
    prepare_prefix()
    package = os.path.join(WINDOWS, "package")
    installer = [os.path.join(package, n) for n in os.listdir(package) if n.endswith("-setup.exe")]
    assert len(installer) == 1, os.listdir(package)
    drive = os.path.join(PREFIX, "drive_c")
    watched = [os.path.join(drive, "Program Files"), os.path.join(drive, "ProgramData")]
    environment = "HKCU\\Environment"
    uninstall_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Olvo"

    # A PATH of the user's own, which must come back exactly.
    wine("reg", "add", environment, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "C:\\Tools;C:\\Audio Tools", "/f")
    files_before, environment_before = files_under(*watched), registry(environment)

    code, _, err = wine(installer[0], "/S", "/PATH")
    subprocess.run(["wineserver", "-w"], env=ENV, timeout=600)
    assert code == 0, f"installer: exit {code}\n{err}"
    vst3 = os.path.join(drive, "Program Files", "Common Files", "VST3", "Olvo.vst3", "Contents", "x86_64-win", "Olvo.vst3")
    folder = os.path.join(drive, "Program Files", "Calderovento", "Olvo")
    for path in (vst3, os.path.join(folder, "olvo-compare.exe"), os.path.join(folder, "uninstall.exe")):
        assert os.path.isfile(path), f"{path} not installed"
    with open(vst3, "rb") as a, open(find(VST3_DLL, "Olvo.vst3"), "rb") as b:
        assert a.read() == b.read(), "the installed plug-in is not the built one"
    assert "C:\\Tools;C:\\Audio Tools;C:\\Program Files\\Calderovento\\Olvo" in registry(environment), registry(environment)
    assert "Olvo" in registry(uninstall_key)
    code, out, _ = wine("C:\\Program Files\\Calderovento\\Olvo\\olvo-compare.exe", "--help")
    assert code == 0 and "olvo-compare" in out, out

    code, _, err = wine("C:\\Program Files\\Calderovento\\Olvo\\uninstall.exe", "/S")
    subprocess.run(["wineserver", "-w"], env=ENV, timeout=600) # the uninstaller goes on from a copy of itself
    assert code == 0, f"uninstaller: exit {code}\n{err}"
    left = files_under(*watched) - files_before
    assert not left, f"left behind: {sorted(left)}"
    assert registry(environment) == environment_before, registry(environment)
    assert registry(uninstall_key) == "", registry(uninstall_key)

    archive = [os.path.join(package, n) for n in os.listdir(package) if n.endswith(".zip")]
    assert len(archive) == 1, os.listdir(package)
    import zipfile
    names = set(zipfile.ZipFile(archive[0]).namelist())
    for name in ("Olvo.vst3/Contents/x86_64-win/Olvo.vst3", "olvo-compare.exe", "COPYING.txt"):
        assert name in names, (name, names)


def case_paths():
    """Settings and themes where Windows names the user's folders, through
    JUCE's special locations: folders with a Spanish user's name (the
    profile's roaming data and Documents redirected there, as Windows does
    for such a user), then a Documents folder that cannot hold a themes
    folder (its name taken by a file). The user's own folders come back after."""
    prepare_prefix()
    shell_folders = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
    saved = registry(shell_folders)
    profile = "C:\\users\\José Muñoz"
    drive = os.path.join(PREFIX, "drive_c")
    blocked = os.path.join(drive, "olvo-documents-taken")
    with open(blocked, "w") as f:
        f.write("a file where Documents should be\n")
    # The profile's folders exist, as Windows makes them with the profile.
    for folder in (("AppData", "Roaming"), ("Documentos",)):
        os.makedirs(os.path.join(drive, "users", "José Muñoz", *folder), exist_ok=True)

    def point(app_data, documents):
        for value, folder in (("AppData", app_data), ("Personal", documents)):
            wine("reg", "add", shell_folders, "/v", value, "/t", "REG_EXPAND_SZ", "/d", folder, "/f")

    def original(value):
        found = re.search(rf"^\s*{value}\s+REG_\w+\s+(.*)$", saved, re.M)
        return found.group(1).strip() if found else None

    try:
        for mode, app_data, documents in (("usable", profile + "\\AppData\\Roaming", profile + "\\Documentos"),
                                         ("unusable", profile + "\\AppData\\Roaming", "C:\\olvo-documents-taken")):
            point(app_data, documents)
            env = dict(ENV, OLVO_EXPECT_APPDATA=app_data, OLVO_EXPECT_DOCUMENTS=documents)
            result = subprocess.run(["wine", find(PATHS_PROBE, "olvo_paths_probe.exe"), mode], env=env, capture_output=True, timeout=600)
            out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
            print(out, end="")
            assert result.returncode == 0, f"{mode}: exit {result.returncode}\n{result.stderr.decode('utf-8', 'replace')}"
        settings = os.path.join(drive, "users", "José Muñoz", "AppData", "Roaming", "Calderovento", "Olvo.settings")
        assert os.path.isfile(settings), f"no {settings}"
    finally:
        for value in ("AppData", "Personal"):
            if original(value):
                wine("reg", "add", shell_folders, "/v", value, "/t", "REG_EXPAND_SZ", "/d", original(value), "/f")
        os.remove(blocked)


def case_state():
    """State saved by the Windows plug-in loads in the Linux plug-in and the
    other way round, every parameter off its default: the same bytes, read as
    the same values (both through JUCE's VST3 hosting in the pair host)."""
    if LINUX == "-":
        print("no Linux build: nothing to compare with")
        return
    prepare_prefix()
    os.makedirs(WORK, exist_ok=True)
    host, plugin = find(PAIR_HOST, "olvo_pair_host.exe"), find(VST3_DLL, "Olvo.vst3")
    linux_host, linux_plugin = linux_pair_host()
    saved = {"windows": os.path.join(WORK, "state-windows.bin"), "linux": os.path.join(WORK, "state-linux.bin")}

    def on_windows(command, file):
        code, out, err = wine(host, plugin, command, windows_path(file))
        assert code == 0, f"Windows {command}: exit {code}\n{err}"
        return out

    def on_linux(command, file):
        result = subprocess.run([linux_host, linux_plugin, command, file], capture_output=True, text=True, timeout=600)
        assert result.returncode == 0, f"Linux {command}: exit {result.returncode}\n{result.stderr}"
        return result.stdout

    values = on_windows("save", saved["windows"])
    assert on_linux("save", saved["linux"]) == values, values
    print(values, end="")
    with open(saved["windows"], "rb") as a, open(saved["linux"], "rb") as b:
        assert a.read() == b.read(), "the two systems' plug-ins save different bytes for the same values"
    assert on_linux("load", saved["windows"]) == values, "the Linux plug-in reads the Windows state otherwise"
    assert on_windows("load", saved["linux"]) == values, "the Windows plug-in reads the Linux state otherwise"


# The built-in palette (source/look/Palette.h): background, panels, plates
# and the accent, as the editor paints them with no theme of the user's.
FONDO, PANEL, PLACA, ACENTO = (0x0C, 0x11, 0x12), (0x13, 0x1A, 0x1B), (0x1F, 0x2A, 0x2B), (0x3C, 0xC8, 0xB4)
# English, tips on, no theme: the same settings on both systems.
EDITOR_SETTINGS = ('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="lang" val="1"/>\n'
                   '  <VALUE name="tips" val="1"/>\n</PROPERTIES>\n')


def check_painted(picture, what):
    """An editor painted in the built-in palette, not a blank or black window:
    the background in its top left corner, most of it background, panels and
    plates, and the accent (lit buttons, the AFTER dot, the window button) in
    a few hundred pixels."""
    width, height, rows = af.read_png(picture)
    pixels = [tuple(p) for row in rows for p in row]
    palette = sum(p in (FONDO, PANEL, PLACA) for p in pixels)
    accent = pixels.count(ACENTO)
    print(f"{what}: {width} x {height}, {100 * palette / len(pixels):.1f} % background, panels and plates, "
          f"{accent} pixels of the accent")
    assert tuple(rows[0][0]) == FONDO, f"{what}: {rows[0][0]} in the top left corner, not the background"
    assert palette >= 0.75 * len(pixels) and accent >= 200, f"{what} is not the editor in the built-in palette"


def settings_file(folder):
    return os.path.join(folder, "Calderovento", "Olvo.settings")


@contextlib.contextmanager
def editor_settings(path):
    """EDITOR_SETTINGS as the settings file at path while the block runs;
    what was there before (a file, or no file and no folder) after it."""
    folder = os.path.dirname(path)
    made = not os.path.isdir(folder)
    kept = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            kept = f.read()
    os.makedirs(folder, exist_ok=True)
    try:
        with open(path, "w") as f:
            f.write(EDITOR_SETTINGS)
        yield
    finally:
        if kept is None:
            os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(kept)
        if made:
            os.rmdir(folder)


def case_editor():
    """AFTER's editor opened in the pair host's own borderless window at the
    screen's top left, in a fixed state with no audio run (link: NO PAIR,
    meters: no level), and what the screen then shows of that window: GDI
    reads it from the screen under Wine, X11 from the root window on Linux
    (tests/host/pairhost/PairHost.cpp). Under Wine a window shows only its
    first paint (DXGI's WaitForVBlank is a stub and JUCE repaints on
    vertical blanks): each picture is taken from a fresh open, once two
    captures agree.

    The pictures may differ only in text. Each system draws it with its own
    font engine (FreeType on Linux, GDI under Wine): a first comparison found
    3.1 % of the pixels different, 0.5 % by more than 24 levels, every one in
    a glyph, as in the headless picture, so its limits hold here too. They
    alone would let one control in another state through (the 3 s window
    button lit instead of 30 s: 3.2 % and 0.5 %); but averaged over 8 x 8
    blocks the text moved a block's mean by 8.9 levels at most, while a
    control in another state moved its block by 23 (window) and 63 (listen):
    no block may move by more than 16. Text in another state (trim -4.5
    instead of -3.5) stays within all three limits: values are compared as
    text by the PairHost and State cases."""
    prepare_prefix()
    os.makedirs(WORK, exist_ok=True)
    picture = os.path.join(WORK, "editor-window-windows.png")
    code, app_data, _ = wine("cmd", "/c", "echo", "%APPDATA%")
    assert code == 0 and re.match(r"C:\\", app_data.strip()), app_data
    with editor_settings(settings_file(os.path.join(PREFIX, "drive_c", *app_data.strip()[3:].split("\\")))):
        code, out, err = wine(find(PAIR_HOST, "olvo_pair_host.exe"), find(VST3_DLL, "Olvo.vst3"), "editor", windows_path(picture))
    assert code == 0, f"editor under Wine: exit {code}\n{out}{err}"
    check_painted(picture, "editor window under Wine")
    if LINUX == "-":
        return

    home = os.path.join(WORK, "linux-editor-home")

    def on_linux(name, *changes):
        path = os.path.join(WORK, f"editor-window-linux-{name}.png")
        result = subprocess.run([*linux_pair_host(), "editor", path, *changes], capture_output=True, text=True, timeout=600,
                                env=dict(os.environ, HOME=home, LC_ALL="C.UTF-8"))
        assert result.returncode == 0, f"editor on Linux ({name}): exit {result.returncode}\n{result.stdout}{result.stderr}"
        return path

    # The same state, then another role (another view and size) and another listen button lit.
    other_states = {"Papel=ANTES": "before", "Escuchar=PROCESADO": "processed"}
    with editor_settings(settings_file(os.path.join(home, ".config"))):
        linux = on_linux("same")
        others = {change: on_linux(name, change) for change, name in other_states.items()}
    check_painted(linux, "editor window on Linux")
    mismatch = text_aside_mismatch(picture, linux, "editor window", block_levels=16)
    assert mismatch is None, mismatch
    for change, other in others.items():
        mismatch = text_aside_mismatch(picture, other, "editor window", block_levels=16)
        assert mismatch, f"the Wine editor passes for the Linux editor with {change}"
        print(f"told apart from the Linux editor with {change}: {mismatch}")


CASES = {"Imports": case_imports, "PairHost": case_pair_host, "Demo": case_demo, "Isolate": case_isolate,
         "Segment": case_segment, "Batch": case_batch, "Inputs": case_inputs, "Installer": case_installer,
         "Paths": case_paths, "State": case_state, "Editor": case_editor}

if __name__ == "__main__":
    failed = 0
    for name in sys.argv[3:]:
        try:
            CASES[name]()
            print(f"wine_test {name}: ok")
        except AssertionError as e:
            failed += 1
            print(f"wine_test {name}: FAILED: {e}")
    sys.exit(1 if failed else 0)
