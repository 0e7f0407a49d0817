#!/usr/bin/env python3
"""The table of the fuzz harnesses in doc/development.md, made from the first
comment paragraph of each fuzz/<Name>Fuzz.cpp, so that it lists every harness
and says of each what its own comment says.

  fuzz-table.py --check DOC   exit 1, showing the difference, unless DOC holds the table
  fuzz-table.py --write DOC   put the table into DOC

The table stands in DOC between the two marker lines below.
"""
import difflib
import pathlib
import sys

BEGIN = "<!-- The table below is made by fuzz/fuzz-table.py from each harness's first comment paragraph. -->"
END = "<!-- End of the fuzz table. -->"
FUZZ_DIR = pathlib.Path(__file__).resolve().parent


def first_paragraph(source):
    """The harness's opening comment up to its first blank comment line, as one line of text."""
    words = []
    for line in source.read_text().splitlines():
        if not line.startswith("//"):
            break
        text = line[2:].strip()
        if not text:
            break
        words.append(text)
    return " ".join(words)


def table():
    rows = ["| Harness | What it fuzzes, and against what |", "|---|---|"]
    for source in sorted(FUZZ_DIR.glob("*Fuzz.cpp")):
        text = first_paragraph(source)
        if not text:
            sys.exit(f"fuzz-table: {source.name} begins with no comment that says what it fuzzes")
        cell = text.replace("|", "\\|")  # a '|' would end the cell
        rows.append(f"| `{source.stem}` | {cell} |")
    return rows


def split(doc_lines):
    if BEGIN not in doc_lines or END not in doc_lines:
        sys.exit(f"fuzz-table: the document lacks the marker lines\n{BEGIN}\n{END}")
    begin, end = doc_lines.index(BEGIN), doc_lines.index(END)
    return doc_lines[: begin + 1], doc_lines[begin + 1 : end], doc_lines[end:]


def main(argv):
    if len(argv) != 2 or argv[0] not in ("--check", "--write"):
        sys.exit(__doc__)
    doc = pathlib.Path(argv[1])
    before, current, after = split(doc.read_text().splitlines())
    wanted = table()
    if argv[0] == "--write":
        doc.write_text("\n".join(before + wanted + after) + "\n")
        return 0
    if current == wanted:
        print(f"fuzz-table: {doc.name} lists all {len(wanted) - 2} harnesses as their comments describe them")
        return 0
    sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(current, wanted, "in the document", "made", lineterm=""))
    print(f"fuzz-table: the table in {doc} is not the one the harnesses give; run fuzz/fuzz-table.py --write {doc}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
