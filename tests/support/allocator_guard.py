#!/usr/bin/env python3
"""Fails when the core library sets the memory allocator, or when a program
does not run on the allocator chosen for the build.

usage: allocator_guard.py LIBRARY ALLOCATOR PROGRAM...
  ALLOCATOR: the start of the allocator library's file name that every
  PROGRAM must load (libtcmalloc_minimal, libjemalloc), or "system" for
  none.

The allocator is the program's choice, made when it is linked: the library
neither calls glibc's tuning (mallopt, malloc_trim), which would override the
program's own settings as it loads, nor loads an allocator of its own, and a
program that links it loads the chosen one itself (before the C library, so
that its malloc is the one every library calls).
"""

import subprocess
import sys

TUNING = ("mallopt", "malloc_trim")
ALLOCATORS = ("libtcmalloc", "libjemalloc")


def needed(path):
    out = subprocess.run(["readelf", "-d", "-W", path], stdout=subprocess.PIPE,
                         universal_newlines=True, check=True).stdout
    libraries = []
    for line in out.splitlines():
        if "(NEEDED)" in line and "[" in line:
            libraries.append(line[line.index("[") + 1:line.rindex("]")])
    return libraries


def imported(path):
    out = subprocess.run(["nm", "-D", "-P", "--undefined-only", path],
                         stdout=subprocess.PIPE, universal_newlines=True,
                         check=True).stdout
    return {line.split()[0].split("@", 1)[0] for line in out.splitlines() if line.split()}


def main(argv):
    if len(argv) < 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    library, allocator, programs = argv[1], argv[2], argv[3:]
    faults = []
    for name in sorted(imported(library) & set(TUNING)):
        faults.append("%s calls %s" % (library, name))
    for name in needed(library):
        if name.startswith(ALLOCATORS):
            faults.append("%s loads %s itself" % (library, name))
    for program in programs:
        libraries = needed(program)
        loaded = [name for name in libraries if name.startswith(ALLOCATORS)]
        if allocator == "system":
            if loaded:
                faults.append("%s loads %s, not the system's allocator" % (program, loaded[0]))
            continue
        if not loaded or not loaded[0].startswith(allocator):
            faults.append("%s does not load %s" % (program, allocator))
        elif "libc.so.6" in libraries and libraries.index("libc.so.6") < libraries.index(loaded[0]):
            faults.append("%s loads the C library before %s" % (program, loaded[0]))
    for fault in faults:
        print("allocator: " + fault)
    if not faults:
        print("allocator: %s for %d programs; the library tunes nothing" % (allocator, len(programs)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
