#!/usr/bin/env python3
"""check_exports.py HEADER DEF LIBRARY [OBJDUMP]: the functions <negauth/negauth.h> declares,
the names the .def file exports and the C names the library (libnegauth.so, or negauth.dll with
OBJDUMP) exports are one and the same set."""
import re
import subprocess
import sys


def declared(header):
    text = open(header, encoding="utf-8").read()
    return set(re.findall(r"NEGAUTH_C_API[^;(]*?NEGAUTH_CALL\s*\n?\s*(negauth_\w+)\s*\(", text))


def listed(def_file):
    names = set()
    exporting = False
    for line in open(def_file, encoding="utf-8"):
        line = line.split(";", 1)[0].strip()
        if line == "EXPORTS":
            exporting = True
        elif exporting and line:
            names.add(line.split()[0])
    return names


def exported(library, objdump):
    if objdump:
        table = subprocess.run([objdump, "-p", library], check=True, capture_output=True,
                               text=True).stdout
        names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", table, re.MULTILINE)
    else:
        symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                                 capture_output=True, text=True).stdout
        names = [line.split()[-1] for line in symbols.splitlines()]
    return {name for name in names if name.startswith("negauth_")}


def main():
    header, def_file, library = sys.argv[1:4]
    objdump = sys.argv[4] if len(sys.argv) > 4 else None
    sets = {"header": declared(header), "def": listed(def_file),
            "library": exported(library, objdump)}
    print("%d functions in the header" % len(sets["header"]))
    failed = not sets["header"]
    for name, names in sets.items():
        for other, others in sets.items():
            for missing in sorted(names - others):
                print("%s in the %s but not in the %s" % (missing, name, other))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
