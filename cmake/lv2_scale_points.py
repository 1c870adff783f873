#!/usr/bin/env python3
"""Rewrites the scale points of JUCE 7.0.5's generated LV2 dsp.ttl.

JUCE writes each choice parameter's range in plain units (listen: 0 … 2) but
its scale points as normalised values (0, 0.5, 1), so hosts that offer the
choices set the wrong one. This maps each scale point into its parameter's
range. Values already in plain units are left alone, so running it twice is
harmless.
"""
import re
import sys


def fix_block(block: str) -> str:
    lo = re.search(r"lv2:minimum\s+([-0-9.eE]+)", block)
    hi = re.search(r"lv2:maximum\s+([-0-9.eE]+)", block)
    values = re.findall(r"rdf:value\s+([-0-9.eE]+)", block)
    if not (lo and hi and values):
        return block

    low, high = float(lo.group(1)), float(hi.group(1))
    if high <= 1.0 and low >= 0.0 or any(float(v) > 1.0 for v in values):
        return block

    def plain(match):
        value = low + float(match.group(1)) * (high - low)
        return "rdf:value %s" % format(round(value, 6), "g")

    return re.sub(r"rdf:value\s+([-0-9.eE]+)", plain, block)


def main(path: str) -> None:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fixed = "\n\n".join(fix_block(b) for b in text.split("\n\n"))
    if fixed != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(fixed)


if __name__ == "__main__":
    main(sys.argv[1])
