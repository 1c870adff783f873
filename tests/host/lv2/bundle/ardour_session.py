#!/usr/bin/env python3
"""Olvo's LV2 bundle in Ardour 7 without a display (ardour7-lua on the Dummy
backend), each step a process of its own as a user's sessions are.

  Reload:  a track with BEFORE -> LSP's stereo compressor -> AFTER; the nine
           values are set through Ardour's own controls; the session is saved
           and closed. A new Ardour process loads it: Ardour's controls read the
           nine values back, and the state the plug-in saves again agrees.
  Legacy:  the session made with the JUCE-wrapped bundle of earlier versions
           (tests/host/lv2/bundle/fixtures) loads: the plug-in holds its nine values, render
           choice, scale and fixed compensation, and saves them anew.
  Surround: a 6-channel track with BEFORE (the 5.1 plug-in) -> Ardour's own
           ACE Amplifier at -6 dB -> AFTER (5.1), played in real time from the
           Dummy backend's noise, the track's input and its output recorded
           (the output on a second track): PROCESSED is within 0.2 LU of the
           input (ffmpeg's BS.1770 meter on the 5.1 files), each channel its
           own input; the values set reload as in Reload.

Needs ardour7-lua and LV2_PATH (the bundle's folder and /usr/lib/lv2), and
ffmpeg for Surround; exits 77 (skipped) without them."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

OLVO = "urn:calderovento:olvo"
OLVO_51 = OLVO + ":5_1"
COMPRESSOR = "http://lsp-plug.in/plugins/lv2/compressor_stereo"
SKIP = 77
FFMPEG = os.environ.get("FFMPEG") or shutil.which("ffmpeg")
IDS = ["role", "pair", "listen", "mode", "window", "freeze", "trim", "delayAuto", "delayMs"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
from audiofiles import read_wav  # noqa: E402  (tests/tools)

LUA_FIND = """
local function olvos(s)
  local found = {}
  for r in s:get_routes():iter() do
    local i = 0
    while true do
      local proc = r:nth_plugin(i)
      if proc:isnil() then break end
      if proc:to_insert():plugin(0):unique_id():find("%s", 1, true) == 1 then table.insert(found, proc) end
      i = i + 1
    end
  end
  return found
end

local function report(s)
  for k, proc in ipairs(olvos(s)) do
    for n = 0, 8 do
      print(string.format("PARAM %%d %%d %%.6f", k, n, ARDOUR.LuaAPI.get_processor_param(proc, n, true)))
    end
  end
end
""" % OLVO


def ardour_env(work):
    """Ardour's configuration, cache and data in a scratch folder, the Dummy backend shown."""
    env = dict(os.environ)
    for key in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        env[key] = os.path.join(work, key.lower())
        os.makedirs(env[key], exist_ok=True)
    config = os.path.join(env["XDG_CONFIG_HOME"], "ardour7")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>\n')
    return env


def run_lua(work, env, name, body):
    """Runs one Ardour process. Ardour 7.3 now and then dies on its own while
    closing (a signal, never a Lua error): such a run is tried again, up to
    three times; a Lua error or a repeated crash fails the test."""
    script = os.path.join(work, name + ".lua")
    with open(script, "w") as f:
        f.write('AudioEngine:set_backend("None (Dummy)", "", "")\n' + LUA_FIND + body)
    for attempt in range(3):
        run = subprocess.run(["ardour7-lua", script], env=env, capture_output=True, text=True, timeout=240)
        lines = [l for l in run.stdout.splitlines() if l.startswith(("PARAM", "READOUT", "DONE"))]
        if run.returncode == 0 and "DONE" in lines:
            return lines
        print(f"{name}: Ardour exited with {run.returncode} (attempt {attempt + 1})\n{run.stdout}\n{run.stderr}")
        if 0 < run.returncode < 128:
            break  # a Lua error: not Ardour's own trouble
    sys.exit(f"{name}: Ardour did not complete")


def params(lines):
    """{instance number: [nine values]} from the PARAM lines."""
    out = {}
    for line in lines:
        if line.startswith("PARAM"):
            _, k, n, v = line.split()
            out.setdefault(int(k), [None] * 9)[int(n)] = float(v)
    return out


def saved_states(session_dir, snapshot, uri=OLVO):
    """The state text each Olvo of that URI saved with the snapshot, in track order."""
    root = ET.parse(os.path.join(session_dir, snapshot + ".ardour")).getroot()
    texts = []
    for proc in root.iter("Processor"):
        if proc.get("unique-id") != uri:
            continue
        lv2 = proc.find("lv2")
        ttl = os.path.join(session_dir, "plugins", proc.get("id"), lv2.get("state-dir"), "state.ttl")
        with open(ttl, encoding="utf-8") as f:
            texts.append(re.search(r'<%s:state> """(.*?)"""' % re.escape(OLVO), f.read(), re.S).group(1))
    return texts


def state_values(text):
    values = {m[0]: float(m[1]) for m in re.findall(r'<PARAM id="(\w+)" value="([^"]*)"/>', text)}
    for key in ("uiScale", "fixedDb", "renderComp"):
        m = re.search(r'\b%s="([^"]*)"' % key, text)
        if m:
            values[key] = float(m.group(1))
    return values


def expect_near(what, got, want, tolerance=1e-4):
    assert abs(got - want) <= tolerance, f"{what}: {got} instead of {want}"


def param_sets(before, after):
    """Lua lines that set the BEFORE's and the AFTER's values through Ardour's controls."""
    sets = "".join(f"ARDOUR.LuaAPI.set_processor_param(before, {IDS.index(k)}, {v})\n" for k, v in before.items())
    return sets + "".join(f"ARDOUR.LuaAPI.set_processor_param(after, {IDS.index(k)}, {v})\n" for k, v in after.items())


def expect_reload(work, env, session, name, before, after, uri):
    """A new Ardour process loads the session: Ardour's controls read the
    values set back, and the state each Olvo saves again agrees."""
    lines = run_lua(work, env, "reload", f"""
local s = load_session("{session}", "{name}")
ARDOUR.LuaAPI.usleep(500000)
report(s)
s:save_state("reloaded", false, false, false, false, false)
close_session()
print("DONE")
""")

    defaults = {"role": 1, "pair": 1, "listen": 0, "mode": 0, "window": 1, "freeze": 0, "trim": 0, "delayAuto": 1,
                "delayMs": 0}
    read = params(lines)
    states = [state_values(t) for t in saved_states(session, "reloaded", uri)]
    assert len(read) == 2 and len(states) == 2, (read, states)
    for k, (label, wanted) in enumerate([("BEFORE", before), ("AFTER", after)]):
        for n, ident in enumerate(IDS):
            want = wanted.get(ident, defaults[ident])
            expect_near(f"{label} {ident} in Ardour's control", read[k + 1][n], want)
            expect_near(f"{label} {ident} in the plug-in's state", states[k][ident], want)
        print(f"{label}: Ardour's controls and the plug-in's state agree: {[read[k + 1][n] for n in range(9)]}")


def case_reload(work, env):
    session = os.path.join(work, "reload")
    before = {"role": 0, "pair": 3}
    after = {"pair": 3, "listen": 1, "mode": 1, "window": 2, "freeze": 1, "trim": -2.5, "delayAuto": 0,
             "delayMs": 7.5}

    run_lua(work, env, "create", f"""
local s = create_session("{session}", "reload", 48000)
local t = s:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local before = ARDOUR.LuaAPI.new_plugin(s, "{OLVO}", ARDOUR.PluginType.LV2, "")
local comp = ARDOUR.LuaAPI.new_plugin(s, "{COMPRESSOR}", ARDOUR.PluginType.LV2, "")
local after = ARDOUR.LuaAPI.new_plugin(s, "{OLVO}", ARDOUR.PluginType.LV2, "")
assert(not before:isnil() and not comp:isnil() and not after:isnil(), "a plug-in is missing")
t:add_processor_by_index(before, 0, nil, true)
t:add_processor_by_index(comp, 1, nil, true)
t:add_processor_by_index(after, 2, nil, true)
{param_sets(before, after)}
ARDOUR.LuaAPI.usleep(500000) -- a few cycles: the ports reach the plug-in
s:save_state("", false, false, false, false, false)
close_session()
print("DONE")
""")

    expect_reload(work, env, session, "reload", before, after, OLVO)


def recorded_channels(session, name, track):
    """The channels a track recorded, in channel order (Ardour writes one file per channel, %a, %b, ...)."""
    files = glob.glob(os.path.join(session, "interchange", name, "audiofiles", f"Take1_{track}-1%*.wav"))
    files.sort(key=lambda f: int(f.rsplit("%", 1)[1][:-4]))
    return files


def bs1770_lufs(files, start):
    """Integrated loudness of six mono files as one 5.1 programme, by ffmpeg's BS.1770 meter, from `start` s on."""
    inputs = [arg for f in files for arg in ("-i", f)]
    graph = f"amerge=inputs={len(files)},channelmap=channel_layout=5.1,atrim=start={start},ebur128=peak=none"
    out = subprocess.run([FFMPEG, "-hide_banner", "-nostats", *inputs, "-filter_complex", graph, "-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    return float(re.search(r"I:\s+(-?[\d.]+) LUFS", out[out.rfind("Summary:"):]).group(1))


def channel_match(inputs, outputs, start, length=24000):
    """Finds how late the output was recorded (on the first channel), then
    for each output channel its correlation with each input channel."""
    read = lambda f: read_wav(f)[1][0]
    ins, outs = [read(f) for f in inputs], [read(f) for f in outputs]
    probe = ins[0][start:start + 2000]
    lag = max(range(0, 8192), key=lambda d: abs(sum(x * y for x, y in zip(probe, outs[0][start + d:start + d + 2000]))))

    def correlation(a, b):
        ab = sum(x * y for x, y in zip(a, b))
        return ab / max(1e-30, (sum(x * x for x in a) * sum(y * y for y in b)) ** 0.5)

    return lag, [[correlation(i[start:start + length], o[start + lag:start + lag + length]) for i in ins] for o in outs]


def case_surround(work, env):
    if FFMPEG is None:
        print("ffmpeg not installed")
        sys.exit(SKIP)
    session = os.path.join(work, "surround")
    # Recorded with PROCESSED; the other values are set after the take, for the reload.
    before = {"role": 0, "pair": 2}
    played = {"pair": 2, "window": 2}
    after = dict(played, listen=1, mode=1, freeze=1, trim=-2.5, delayAuto=0, delayMs=7.5)
    later = {k: v for k, v in after.items() if k not in played}

    lines = run_lua(work, env, "surround", f"""
AudioEngine:set_device_name("Uniform White Noise")
local s = create_session("{session}", "surround", 48000)
local t = s:new_audio_track(6, 6, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local out = s:new_audio_track(6, 6, nil, 1, "Out", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local before = ARDOUR.LuaAPI.new_plugin(s, "{OLVO_51}", ARDOUR.PluginType.LV2, "")
local amp = ARDOUR.LuaAPI.new_luaproc(s, "ACE Amplifier")
local after = ARDOUR.LuaAPI.new_plugin(s, "{OLVO_51}", ARDOUR.PluginType.LV2, "")
assert(not before:isnil() and not amp:isnil() and not after:isnil(), "a plug-in is missing")
t:add_processor_by_index(before, 0, nil, true)
t:add_processor_by_index(amp, 1, nil, true)
t:add_processor_by_index(after, 2, nil, true)
ARDOUR.LuaAPI.set_processor_param(amp, 0, -6)
{param_sets(before, played)}
-- What the track plays, channel for channel, is recorded on the second track.
t:panner_shell():set_bypassed(true)
out:input():disconnect_all(nil)
for c = 0, 5 do out:input():connect(out:input():audio(c), t:output():audio(c):name(), nil) end
t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
for _, track in ipairs({{t, out}}) do track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
ARDOUR.LuaAPI.usleep(500000)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(10000000)
-- The AFTER's read-outs (control outputs follow the nine inputs): AFTER - BEFORE, gain, delay, link.
for n = 9, 12 do print(string.format("READOUT %d %.6f", n, ARDOUR.LuaAPI.get_processor_param(after, n, true))) end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
for _, track in ipairs({{t, out}}) do track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
{param_sets({}, later)}
ARDOUR.LuaAPI.usleep(500000) -- the ports reach the plug-in, the tracks are disarmed
s:save_state("", false, false, false, false, false)
close_session()
print("DONE")
""")

    readout = {int(n): float(v) for _, n, v in (l.split() for l in lines if l.startswith("READOUT"))}
    print(f"AFTER while playing: AFTER - BEFORE {readout[9]:.2f} LU, gain {readout[10]:.2f} dB, link {readout[12]:.0f}")
    expect_near("the AFTER's link", readout[12], 0)
    expect_near("AFTER - BEFORE (the amplifier's -6 dB)", readout[9], -6.0, 0.1)
    expect_near("the gain applied", readout[10], 6.0, 0.1)

    inputs, outputs = recorded_channels(session, "surround", "Mix"), recorded_channels(session, "surround", "Out")
    assert len(inputs) == 6 and len(outputs) == 6, (inputs, outputs)
    start = 3  # s: the AFTER has matched for a while
    lufs_in, lufs_out = bs1770_lufs(inputs, start), bs1770_lufs(outputs, start)
    print(f"BS.1770 from {start} s on: input {lufs_in:.2f} LUFS, PROCESSED {lufs_out:.2f} LUFS")
    expect_near("PROCESSED - input (LU)", lufs_out - lufs_in, 0.0, 0.2)

    lag, correlations = channel_match(inputs, outputs, start * 48000)
    print(f"output recorded {lag} samples late; correlation of each output channel with its input: "
          f"{[round(correlations[c][c], 4) for c in range(6)]}")
    for c, row in enumerate(correlations):
        for i, r in enumerate(row):
            assert (r > 0.99) if i == c else (abs(r) < 0.1), f"output channel {c + 1} vs input {i + 1}: {r:.3f}"

    expect_reload(work, env, session, "surround", before, after, OLVO_51)


def case_legacy(work, env):
    session = os.path.join(work, "legacy")
    shutil.copytree(os.path.join(HERE, "fixtures", "juce-wrapped-session"), session)

    run_lua(work, env, "legacy", f"""
local s = load_session("{session}", "legacy")
ARDOUR.LuaAPI.usleep(500000)
s:save_state("reloaded", false, false, false, false, false)
close_session()
print("DONE")
""")

    (state,) = [state_values(t) for t in saved_states(session, "reloaded")]
    want = {"role": 0, "pair": 5, "listen": 2, "mode": 1, "window": 2, "freeze": 1, "trim": -3.5, "delayAuto": 0,
            "delayMs": 12.34, "renderComp": 1, "uiScale": 1.5, "fixedDb": 2.5}
    for key, value in want.items():
        expect_near(key, state[key], value)
    print("the JUCE-wrapped bundle's session loads:", state)


if __name__ == "__main__":
    if shutil.which("ardour7-lua") is None:
        print("ardour7-lua not installed")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="olvo-ardour-")
    try:
        env = ardour_env(work)
        {"Reload": case_reload, "Legacy": case_legacy, "Surround": case_surround}[sys.argv[1]](work, env)
        print(sys.argv[1], "passed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
