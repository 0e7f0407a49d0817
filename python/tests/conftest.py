"""Shared fixtures: the module under test, built sets and their expected text.

The ctest registration passes the build's paths in the environment:
PACKTOOL_MODULE_DIR (the built module), PACKTOOL_BIN (the built tool),
PACKTOOL_BUILD_DIR, PACKTOOL_PYTHON_INSTALL_DIR and CMAKE_COMMAND.
"""
import os
import pathlib
import subprocess
import sys

import pytest

MODULE_DIR = os.environ.get("PACKTOOL_MODULE_DIR")
if not MODULE_DIR:
    raise pytest.UsageError("PACKTOOL_MODULE_DIR is not set: run these tests through ctest")
sys.path.insert(0, MODULE_DIR)

# Public FASTA files nobody on this project wrote, kept outside the repository.
REAL_FASTA_DIR = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "real-fasta"


def real_texts():
    """The real FASTA files, none when the folder is absent."""
    if not REAL_FASTA_DIR.is_dir():
        return []
    return [p for p in sorted(REAL_FASTA_DIR.iterdir()) if p.suffix not in (".md", ".fai")]


def expected_records(fasta_text, upper=False):
    """What a reader gives back for each record of a FASTA text without empty
    lines: the name is the header's first word (cut at a space or tab), the
    letters as they stand; with upper, upper case, anything but A, C, G, T 'N'."""
    records = {}
    name = None
    for line in fasta_text.splitlines():
        if line.startswith(">"):
            name = line[1:].replace("\t", " ").split(" ")[0]
            records[name] = []
        else:
            records[name].append(line)
    result = {key: "".join(lines) for key, lines in records.items()}
    if upper:
        result = {key: "".join(c if c in "ACGT" else "N" for c in text.upper()) for key, text in result.items()}
    return result


@pytest.fixture
def make_set(tmp_path):
    """Squashes FASTA text with the built tool and returns the set's base path."""
    def make(fasta_text, file_name="input.fa", extra=True, genome_member_limit=None):
        """With genome_member_limit, a genome of members of at most that many positions."""
        source = tmp_path / file_name
        source.write_text(fasta_text)
        out = tmp_path / "sets"
        out.mkdir(exist_ok=True)
        genome = [] if genome_member_limit is None else ["--genome", "--member-limit", str(genome_member_limit)]
        done = subprocess.run([os.environ["PACKTOOL_BIN"]] + ([] if extra else ["--no-extra"]) + genome +
                              [str(out), str(source)],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return str(out / file_name)
    return make
