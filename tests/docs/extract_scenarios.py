#!/usr/bin/env python3
"""Writes every example block of the docs marked as a scenario to OUT/NAME.sim.

A block is marked by its info string: a fence line "```scenario NAME". The
names found are printed, one a line, for CMake to add a test per block; two
blocks of one name are an error.

    extract_scenarios.py OUT FILE.md...
"""
import os
import re
import sys

FENCE = re.compile(r"^```scenario\s+([A-Za-z0-9_]+)\s*$")


def main():
    out, docs = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    seen = {}
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            lines = f.read().split("\n")
        i = 0
        while i < len(lines):
            m = FENCE.match(lines[i])
            if not m:
                i += 1
                continue
            name, start = m.group(1), i + 1
            end = start
            while end < len(lines) and lines[end].rstrip() != "```":
                end += 1
            if end == len(lines):
                sys.exit(f"{doc}:{i + 1}: scenario {name} has no closing fence")
            if name in seen:
                sys.exit(f"{doc}:{i + 1}: scenario {name} also in {seen[name]}")
            seen[name] = f"{doc}:{i + 1}"
            body = "".join(l + "\n" for l in lines[start:end])
            path = os.path.join(out, name + ".sim")
            # Rewritten only when changed, so that a re-run of CMake keeps it.
            old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
            if old != body:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(body)
            print(name)
            i = end + 1


if __name__ == "__main__":
    main()
