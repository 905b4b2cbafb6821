#!/usr/bin/env python3
"""Writes the checksum of the test programs' precompiled header.

  pch_sum.py NINJA BUILD_DIR SOURCE_DIR PCH

The compiler cache hashes a precompiled header's file when a test's compile
uses it, and that file holds the absolute paths of the checkout, so a second
clone on the same machine would compile every test afresh. With ccache's
pch_external_checksum (CCACHE_PCH_EXTSUM, set by scripts/test.sh) it hashes
PCH.sum instead: this script writes there a hash of what the header is made
of, the same in every clone: its compile command and its preprocessed text,
with the checkout's and the build folder's paths taken out. Any change of a
header it includes, a flag or a definition changes the sum.
"""
import hashlib
import os
import shlex
import subprocess
import sys


def main():
    ninja, build_dir, source_dir, pch = sys.argv[1:5]
    rel = pch[len(build_dir) + 1:] if pch.startswith(build_dir + "/") else pch
    commands = subprocess.run([ninja, "-C", build_dir, "-t", "commands", rel], check=True,
                              capture_output=True, text=True).stdout.strip().splitlines()
    words = shlex.split(commands[-1])
    if words and words[0].endswith("ccache"):
        words = words[1:]
    # The same compile, preprocessing only, to standard output.
    pre, skip = [], 0
    for i, w in enumerate(words):
        if skip:
            skip -= 1
            continue
        if w in ("-MT", "-MF", "-o"):
            skip = 1
            continue
        if w in ("-MD", "-c"):
            continue
        if w == "-Xclang" and i + 1 < len(words) and words[i + 1] == "-emit-pch":
            skip = 1
            continue
        pre.append(w)
    text = subprocess.run(pre + ["-E", "-o", "-"], check=True, capture_output=True,
                          cwd=build_dir).stdout

    def normal(data):
        return data.replace(build_dir.encode(), b"@BUILD@").replace(source_dir.encode(), b"@SOURCE@")

    h = hashlib.sha256()
    h.update(normal(" ".join(words).encode()))
    h.update(b"\0")
    h.update(normal(text))
    # The compiler itself: its version line.
    version = subprocess.run([pre[0], "--version"], check=True, capture_output=True).stdout
    h.update(b"\0")
    h.update(version)
    with open(pch + ".sum.new", "w") as f:
        f.write(h.hexdigest() + "\n")
    os.replace(pch + ".sum.new", pch + ".sum")


if __name__ == "__main__":
    main()
