#!/usr/bin/env python3
"""The Windows build under Wine, in a prefix of its own inside the build folder.

    wine_test.py WINDOWS_BUILD LINUX_BUILD CASE...

Cases: Imports (the binaries import Windows system DLLs only), PairHost (the
VST3 as BEFORE and AFTER around a known chain, with the same figures as the
Linux VST3 in the same host), Demo (olvo-compare.exe --demo reports what the
Linux olvo-compare reports), Isolate (BEFORE in a second Wine process, linked
through the Windows pair segment), Segment (that segment's checks), Batch
(olvo-compare.exe --batch as on Linux). LINUX_BUILD may be "-" when there is
none: the comparisons with Linux are then left out."""
import json
import os
import re
import subprocess
import sys

WINDOWS, LINUX = sys.argv[1], sys.argv[2]
PREFIX = os.path.join(WINDOWS, "wineprefix")
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
           # No Mono or Gecko installers: Olvo needs neither.
           WINEDLLOVERRIDES="mscoree,mshtml=")
VST3 = os.path.join(WINDOWS, "Olvo_artefacts", "Release", "VST3", "Olvo.vst3")
VST3_DLL = os.path.join(VST3, "Contents", "x86_64-win", "Olvo.vst3")
COMPARE = os.path.join(WINDOWS, "tools", "olvo-compare_artefacts", "Release", "olvo-compare.exe")
PAIR_HOST = os.path.join(WINDOWS, "tests", "pairhost", "olvo_pair_host_artefacts", "Release", "olvo_pair_host.exe")
SEGMENT_PROBE = os.path.join(WINDOWS, "tests", "windows", "olvo_segment_probe.exe")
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
    result = subprocess.run(["wine", *args], env=ENV, capture_output=True, timeout=timeout, cwd=cwd)
    text = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, text(result.stdout), text(result.stderr)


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


def figures(text):
    """The lines a pair host run prints, its checks and readings to their printed
    decimals; the details in parentheses (a sample difference to nine decimals)
    may differ in the last places between the systems' maths libraries."""
    return [re.sub(r" \(.*\)$", "", line.strip()) for line in text.splitlines() if line.strip()]


def case_pair_host():
    prepare_prefix()
    code, out, err = wine(find(PAIR_HOST, "olvo_pair_host.exe"), find(VST3_DLL, "Olvo.vst3"))
    print(out, end="")
    assert code == 0, f"pair host under Wine: exit {code}\n{err}"
    if LINUX != "-":
        linux_host = os.path.join(LINUX, "tests", "pairhost", "olvo_pair_host_artefacts", "Release", "olvo_pair_host")
        linux_vst3 = os.path.join(LINUX, "Olvo_artefacts", "Release", "VST3", "Olvo.vst3")
        linux = subprocess.run([linux_host, linux_vst3], capture_output=True, text=True, timeout=600)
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


def case_segment():
    """The Windows pair segment's checks (tests/windows/SegmentProbe.cpp)."""
    prepare_prefix()
    code, out, err = wine(find(SEGMENT_PROBE, "olvo_segment_probe.exe"))
    print(out, end="")
    assert code == 0, f"segment probe: exit {code}\n{err}"


def case_batch():
    """--batch under Wine (each pair in a process of its own, started the
    Windows way, -j 2): the same JSON lines as on Linux, in LIST order, with
    the broken pair's error row and exit status 2."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
    import audiofiles as af
    from array import array

    prepare_prefix()
    folder = os.path.join(WORK, "batch")
    os.makedirs(folder, exist_ok=True)
    rate = 48000
    music = af.programme(4.0, rate)[0]
    af.write_wav(os.path.join(folder, "master.wav"), 1, rate, [music])
    lines = ["before,after,label"]
    for i, gain in enumerate((0.0, 1.5, 3.0, 4.5)):
        af.write_wav(os.path.join(folder, f"v{i}.wav"), 1, rate, [array("f", (x * 10 ** (gain / 20) for x in music))])
        lines.append(f"master.wav,v{i}.wav,take {i}")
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


CASES = {"Imports": case_imports, "PairHost": case_pair_host, "Demo": case_demo, "Isolate": case_isolate,
         "Segment": case_segment, "Batch": case_batch}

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
