#!/usr/bin/env python3
"""The code's rooms and what each may include (README, "How the code is laid
out"): a file includes only its own room and the rooms before it, the audio
rooms (dsp, link, engine) never include JUCE, and dsp includes nothing else of
ours. Fails with every include that runs the wrong way."""
import os
import re
import sys

ORDER = ["dsp", "link", "engine", "core", "settings", "look", "editor", "host"]
AUDIO = {"dsp", "link", "engine"}

def faults(source):
    found = []
    for folder, _, names in os.walk(source):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            room = os.path.relpath(path, source).split(os.sep)[0]
            if room not in ORDER:
                found.append(f"{path}: not in a room")
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    ours = re.match(r'\s*#\s*include\s+"([a-z]+)/', line)
                    theirs = re.match(r"\s*#\s*include\s+<(juce_\w+)", line)
                    where = f"{path}:{number}: {room}"
                    if ours and ours.group(1) in ORDER and ORDER.index(ours.group(1)) > ORDER.index(room):
                        found.append(f"{where} includes {ours.group(1)}, a later room")
                    elif ours and room == "dsp" and ours.group(1) != "dsp":
                        found.append(f"{where} includes {ours.group(1)}: dsp includes nothing else of ours")
                    if theirs and room in AUDIO:
                        found.append(f"{where} includes {theirs.group(1)}: the audio rooms are free of JUCE")
    return found

if __name__ == "__main__":
    problems = faults(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "source"))
    print("\n".join(problems) if problems else "every include runs down the rooms")
    sys.exit(1 if problems else 0)
