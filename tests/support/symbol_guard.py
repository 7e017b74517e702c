#!/usr/bin/env python3
"""Fails when a binary of the project defines a global symbol that the
installed QXmpp library also defines.

The project's changed XMPP classes keep QXmpp's class names inside the
namespace `xmpp`. A class of such a name in the global namespace links
without complaint and then silently replaces the library's code at run time,
so this check looks at what each binary defines, not at the sources.

Counted: every strong definition of a name the library defines; a weak
vtable, typeinfo or staticMetaObject when the library's own copy is strong
(weak copies on both sides are the same inline code emitted from headers).
"""

import concurrent.futures
import os
import subprocess
import sys

SPECIAL_PREFIXES = ("_ZTV", "_ZTI", "_ZTS")


def defined_symbols(path, dynamic):
    args = ["nm", "-P", "--defined-only"]
    if dynamic:
        args.append("-D")
    args.append(path)
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if "@" in name:
            name = name.split("@", 1)[0]
        symbols[name] = kind
    return symbols


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def project_binaries(roots):
    for root in roots:
        if os.path.isfile(root):
            yield root
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if d != "CMakeFiles"]
            for name in filenames:
                path = os.path.join(dirpath, name)
                if not name.endswith(".o") and is_elf(path):
                    yield path


def is_weak(kind):
    return kind in ("W", "V", "w", "v")


def is_special(name):
    return name.startswith(SPECIAL_PREFIXES) or "16staticMetaObjectE" in name


def clashes(binary, library):
    found = []
    symbols = defined_symbols(binary, dynamic=False)
    symbols.update(defined_symbols(binary, dynamic=True))
    for name, kind in symbols.items():
        lib_kind = library.get(name)
        if lib_kind is None or kind.islower() and not is_weak(kind):
            continue  # not the library's, or local to the binary
        if not is_weak(kind):
            found.append(name)
        elif is_special(name) and not is_weak(lib_kind):
            found.append(name)
    return sorted(found)


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    return out.splitlines()


def main(argv):
    if len(argv) < 3:
        print("usage: symbol_guard.py LIBQXMPP BINARY_OR_DIR...", file=sys.stderr)
        return 2
    library = defined_symbols(argv[1], dynamic=True)
    if not library:
        print("symbol guard: no symbols read from %s" % argv[1], file=sys.stderr)
        return 2
    checked = 0
    failed = 0
    binaries = sorted(project_binaries(argv[2:]))
    # nm takes seconds on each sanitizer build of a test program; the
    # binaries are read side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda binary: clashes(binary, library), binaries))
    for binary, found in zip(binaries, results):
        checked += 1
        if found:
            failed += 1
            print("clash: %s defines %d symbol(s) of %s:" % (binary, len(found), argv[1]))
            for name in demangle(found):
                print("    " + name)
    print("symbol guard: %d binaries checked, %d with clashes" % (checked, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
