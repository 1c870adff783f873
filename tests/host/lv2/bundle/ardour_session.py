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

Needs ardour7-lua and LV2_PATH (the bundle's folder and /usr/lib/lv2); exits 77
(skipped) without Ardour."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

OLVO = "urn:calderovento:olvo"
COMPRESSOR = "http://lsp-plug.in/plugins/lv2/compressor_stereo"
SKIP = 77
IDS = ["role", "pair", "listen", "mode", "window", "freeze", "trim", "delayAuto", "delayMs"]
HERE = os.path.dirname(os.path.abspath(__file__))

LUA_FIND = """
local function olvos(s)
  local found = {}
  for r in s:get_routes():iter() do
    local i = 0
    while true do
      local proc = r:nth_plugin(i)
      if proc:isnil() then break end
      if proc:to_insert():plugin(0):unique_id() == "%s" then table.insert(found, proc) end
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
        lines = [l for l in run.stdout.splitlines() if l.startswith(("PARAM", "DONE"))]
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


def saved_states(session_dir, snapshot):
    """The state text each Olvo saved with the snapshot, in track order."""
    root = ET.parse(os.path.join(session_dir, snapshot + ".ardour")).getroot()
    texts = []
    for proc in root.iter("Processor"):
        if proc.get("unique-id") != OLVO:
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


def case_reload(work, env):
    session = os.path.join(work, "reload")
    before = {"role": 0, "pair": 3}
    after = {"pair": 3, "listen": 1, "mode": 1, "window": 2, "freeze": 1, "trim": -2.5, "delayAuto": 0,
             "delayMs": 7.5}
    sets = "".join(f"ARDOUR.LuaAPI.set_processor_param(before, {IDS.index(k)}, {v})\n" for k, v in before.items())
    sets += "".join(f"ARDOUR.LuaAPI.set_processor_param(after, {IDS.index(k)}, {v})\n" for k, v in after.items())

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
{sets}
ARDOUR.LuaAPI.usleep(500000) -- a few cycles: the ports reach the plug-in
s:save_state("", false, false, false, false, false)
close_session()
print("DONE")
""")

    lines = run_lua(work, env, "reload", f"""
local s = load_session("{session}", "reload")
ARDOUR.LuaAPI.usleep(500000)
report(s)
s:save_state("reloaded", false, false, false, false, false)
close_session()
print("DONE")
""")

    defaults = {"role": 1, "pair": 1, "listen": 0, "mode": 0, "window": 1, "freeze": 0, "trim": 0, "delayAuto": 1,
                "delayMs": 0}
    read = params(lines)
    states = [state_values(t) for t in saved_states(session, "reloaded")]
    assert len(read) == 2 and len(states) == 2, (read, states)
    for k, (label, wanted) in enumerate([("BEFORE", before), ("AFTER", after)]):
        for n, ident in enumerate(IDS):
            want = wanted.get(ident, defaults[ident])
            expect_near(f"{label} {ident} in Ardour's control", read[k + 1][n], want)
            expect_near(f"{label} {ident} in the plug-in's state", states[k][ident], want)
        print(f"{label}: Ardour's controls and the plug-in's state agree: {[read[k + 1][n] for n in range(9)]}")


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
        {"Reload": case_reload, "Legacy": case_legacy}[sys.argv[1]](work, env)
        print(sys.argv[1], "passed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
