#!/usr/bin/env python3
"""The README and docs/ as a reader meets them: every relative link and image leads to a file
(and to a heading, when it names one), and every block shown as a file of the repository is
that file's text, so that what the README claims to compile is what the build compiles; and
the README's table of statuses names every status of include/negauth/detail/StatusList.h in the
row of the category the list gives it.

    check_docs.py SOURCE_DIR

A block is shown as a file by the line `<!-- file: PATH -->` right before its fence, or as a
part of one by `<!-- file: PATH lines FIRST-LAST -->`. In the README, every C++ and CMake block
must be one: the others could not be compiled by any test.
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
FILE_MARK = re.compile(r"^<!-- file: (\S+)(?: lines (\d+)-(\d+))? -->$")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def blocks(lines):
    """(start, language, body, mark) of every fenced block; mark is the file it claims to be."""
    found = []
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        start = index
        end = start + 1
        while end < len(lines) and not FENCE.match(lines[end]):
            end += 1
        mark = FILE_MARK.match(lines[start - 1]) if start > 0 else None
        found.append((start, fence.group(2), lines[start + 1:end], mark and mark.groups()))
        index = end + 1
    return found


def prose(lines):
    """The lines outside fenced blocks, with their numbers."""
    inside = False
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            yield number, line


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"`|\*\*", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    for _, line in prose(path.read_text(encoding="utf-8").splitlines()):
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
    return result


def check(source, document, faults):
    lines = document.read_text(encoding="utf-8").splitlines()
    name = document.relative_to(source)
    for start, language, body, mark in blocks(lines):
        where = f"{name}:{start + 1}"
        if mark:
            path, first, last = mark
            shown = source / path
            if not shown.is_file():
                faults.append(f"{where}: the block shows {path}, which does not exist")
                continue
            text = shown.read_text(encoding="utf-8").rstrip("\n").split("\n")
            if first:
                text = text[int(first) - 1:int(last)]
            if body != text:
                faults.append(f"{where}: the block differs from {path}"
                              + (f" lines {first}-{last}" if first else ""))
        elif document.name == "README.md" and language in ("cpp", "c++", "cmake"):
            faults.append(f"{where}: a {language} block that no test compiles (show a file)")
    for number, line in prose(lines):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto: and the like
            path, _, anchor = target.partition("#")
            linked = (document.parent / path).resolve() if path else document
            if not linked.exists():
                faults.append(f"{name}:{number}: {target} leads to no file")
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                faults.append(f"{name}:{number}: {target} names no heading of {linked.name}")


STATUS = re.compile(r"^NEGAUTH_STATUS\((\w+), (0x[0-9A-Fa-f]+), (\w+), (\w+)\)", re.M)
CATEGORY_ROW = re.compile(r"^\| `(\w+)` \| (.*?) \|[^|]*\|$")


def check_statuses(source, faults):
    """Each status of the list in its category's row of the README's table."""
    listed = STATUS.findall(
        (source / "include/negauth/detail/StatusList.h").read_text(encoding="utf-8"))
    if not listed:
        faults.append("StatusList.h: no NEGAUTH_STATUS entries found")
        return
    rows = {}
    readme = (source / "README.md").read_text(encoding="utf-8")
    section = readme.split("## Statuses and categories", 1)[-1]
    for line in section.splitlines():
        row = CATEGORY_ROW.match(line)
        if row:
            rows[row.group(1)] = set(re.findall(r"`(\w+)`", row.group(2)))
    for name, _, _, category in listed:
        if category not in rows:
            faults.append(f"README.md: the statuses table has no row for category {category}")
        elif name not in rows[category]:
            faults.append(f"README.md: Status::{name} is not in the row of its category "
                          f"{category}")


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    documents = [source / "README.md", source / "CHANGELOG.md"]
    documents += sorted((source / "docs").glob("*.md"))
    faults = []
    for document in documents:
        check(source, document, faults)
    readme = (source / "README.md").read_text(encoding="utf-8")
    if "(docs/browser-signin.png)" not in readme:
        faults.append("README.md: the screenshot docs/browser-signin.png is not shown")
    check_statuses(source, faults)
    for fault in faults:
        print(fault)
    print(f"{len(documents)} documents, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
