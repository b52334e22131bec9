#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

The layers and their order are written once, in the ```layers block of
docs/code-map.md: a folder may include headers of its own layer and of the
layers listed before it. Tests, benchmarks and tools may include anything.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXEMPT = ("tests/", "bench/", "tools/", "build/", "docs/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers():
    text = (ROOT / "docs" / "code-map.md").read_text()
    block = re.search(r"```layers\n(.*?)```", text, re.S)
    if not block:
        sys.exit("docs/code-map.md has no ```layers block")
    layers = []
    for line in block.group(1).splitlines():
        line = line.split("#")[0].strip()
        if line:
            layers.append(line.rstrip("/"))
    return layers


def layer_of(path, layers):
    """Index of the longest layer folder that holds the path, or None."""
    best = None
    for i, folder in enumerate(layers):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(layers[best]):
                best = i
    return best


def main():
    # --check is accepted for symmetry with the table generators.
    layers = read_layers()
    problems = []
    files = [p for p in ROOT.rglob("*") if p.suffix in (".h", ".cpp", ".inc", ".rc") and p.is_file()]
    for path in sorted(files):
        rel = path.relative_to(ROOT).as_posix()
        if rel.startswith(EXEMPT) or rel.startswith("."):
            continue
        own = layer_of(rel, layers)
        if own is None:
            problems.append(f"{rel}: in no layer of docs/code-map.md")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue
            target = layer_of(m.group(1), layers)
            if target is None:
                if (ROOT / m.group(1)).exists():
                    problems.append(f"{rel}:{number}: includes {m.group(1)}, which is in no layer")
                continue
            if target > own:
                problems.append(f"{rel}:{number}: {layers[own]} includes {m.group(1)} from {layers[target]}, "
                                f"which is above it")
    for p in problems:
        print(p)
    print(f"layer check: {len(files)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
