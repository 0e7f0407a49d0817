#!/usr/bin/env python3
"""Fails when two of the built libraries define one class, one namespace's
member or one function.

  one-definition.py --lib NAME FILE... [--lib NAME FILE...]...

FILE is an archive, a shared object or an object file. Each library's strong
definitions (nm: T, D, B, R and their kin, not weak or local) are read; a
class or namespace that has such definitions in two libraries, or one
symbol that two define, is reported. Two classes of one name in two
libraries violate the one-definition rule even when their members differ,
and a program that links both may take the inline members of the one for
the other's: the fault only shows where the compiler did not inline them,
in a debug build.
"""
import subprocess
import sys
from collections import defaultdict

STRONG = set("TDBRGS")
PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ",
            "non-virtual thunk to ", "virtual thunk to ", "guard variable for ", "covariant return thunk to ")


def split_top(text, separator):
    """`text` cut at each `separator` that lies outside <>, () and []."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in "<([":
            depth += 1
        elif c in ">)]":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            parts.append(text[start:i])
            i += len(separator)
            start = i
            continue
        i += 1
    parts.append(text[start:])
    return parts


def name_without_signature(symbol):
    """The qualified name of a demangled symbol, without return type and parameters."""
    depth = 0
    for i, c in enumerate(symbol):
        if c in "<[":
            depth += 1
        elif c in ">]":
            depth -= 1
        elif c == "(" and depth == 0 and not symbol.startswith("operator", max(0, i - 8)) and i > 0:
            symbol = symbol[:i]
            break
    words = split_top(symbol, " ")
    return words[-1] if words else symbol


def scope_of(symbol):
    """The class or namespace a definition belongs to, or "" for the global one."""
    for prefix in PREFIXES:
        if symbol.startswith(prefix):
            return name_without_signature(symbol[len(prefix):])  # the class itself
    parts = split_top(name_without_signature(symbol), "::")
    return "::".join(parts[:-1])


def strong_definitions(files):
    symbols = set()
    for path in files:
        out = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"one-definition: nm failed on {path}: {out.stderr.strip()}")
        for line in out.stdout.splitlines():
            fields = line.split(" ", 2)
            if len(fields) == 3 and fields[1] in STRONG:
                symbols.add(fields[2])
    return symbols


def main(argv):
    libraries, current, args = {}, None, iter(argv)
    for arg in args:
        if arg == "--lib":
            current = next(args)
            libraries.setdefault(current, [])
        elif current is None:
            sys.exit("one-definition: a file before the first --lib NAME")
        else:
            libraries[current].append(arg)
    definers = defaultdict(set)  # a scope or a symbol, and the libraries that define it
    for name, files in libraries.items():
        if not files:
            continue
        for symbol in strong_definitions(files):
            definers["symbol " + symbol].add(name)
            scope = scope_of(symbol)
            if scope and not scope.startswith("(anonymous namespace)"):
                definers["class or namespace " + scope].add(name)
    clashes = sorted((what, sorted(who)) for what, who in definers.items() if len(who) > 1)
    for what, who in clashes:
        print(f"{what} is defined by {' and '.join(who)}")
    if clashes:
        return 1
    print(f"one-definition: no class, namespace or symbol defined twice in {', '.join(libraries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
