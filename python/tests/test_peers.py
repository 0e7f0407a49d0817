"""Set.lengths and Set.fetch against pyfaidx, on the real FASTA files and on
texts with empty lines, CR LF line ends after the first line, blanks after
the '>' and records without sequence. pyfaidx runs in the system's Python
(the Debian package python3-pyfaidx), apart from the module under test;
where it refuses a file (an empty line inside a record), the plain model
judges: each record its bytes with every line break removed."""
import json
import pickle
import os
import subprocess

import pytest

import packtool
from conftest import REAL_FASTA_DIR, real_texts

SYSTEM_PYTHON = "/usr/bin/python3"

# Every record's length, and the letters of a few ranges of each, as pyfaidx gives them.
PYFAIDX_DUMP = r"""
import json, sys, pyfaidx
try:
    fasta = pyfaidx.Fasta(sys.argv[1], sequence_always_upper=False, as_raw=True)
except pyfaidx.FastaIndexingError:
    print(json.dumps(None))
    sys.exit(0)
ranges = json.loads(sys.argv[2])
print(json.dumps({name: [len(fasta[name])] + [fasta[name][a:b] for a, b in ranges.get(name, [])]
                  for name in fasta.keys()}))
"""


def have_pyfaidx():
    return os.path.exists(SYSTEM_PYTHON) and subprocess.run(
        [SYSTEM_PYTHON, "-c", "import pyfaidx"], capture_output=True).returncode == 0


def shown_records(text):
    """name -> letters: the record's bytes with every LF and CR LF removed,
    named after the '>' and any blanks, up to the next blank."""
    records, name = {}, None
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and line.endswith("\r"):
            line = line[:-1]
        if i == 0 or line.startswith(">"):
            name = line[1:].lstrip(" \t").replace("\t", " ").split(" ")[0]
            records.setdefault(name, "")
        else:
            records[name] += line
    return records


def ranges_of(length):
    edges = sorted({0, 1, length // 3, length // 2, length - 1, length})
    return [(a, b) for a in edges for b in edges if 0 <= a < b <= length]


MESSY = [
    ">a\nACGT\n\n>b\nGGGG\n",
    ">a\nACGT\n\nACGT\nAC\n>b\nTT\n",
    ">a\n\nACGT\n>b\n\n\nGG\n",
    ">a\nACGT\r\nACGT\r\nAC\r\n>b x\r\nGGGG\r\n\r\n",
    ">  foo bar\nTGCATG\nCA\n> \tbar desc\nAAAA\n",
    ">A\nAC\n>B\n>C\nGG\n>D\n",
    ">i\nACGTRYKMSWBDHVNacgtrykmswbdhvn\nNNNNAC\n",
    ">a\nACGT\nAC",
]


def check_against_pyfaidx(make_set, text, tmp_path):
    expected = shown_records(text)
    with packtool.open(make_set(text)) as s:
        assert dict(s.lengths) == {name: len(letters) for name, letters in expected.items()}
        for name, letters in expected.items():
            for a, b in ranges_of(len(letters)):
                assert s.fetch(name, a, b) == letters[a:b], (name, a, b)
        if not have_pyfaidx():
            return
        source = tmp_path / "peer.fa"  # pyfaidx writes its index beside the file
        source.write_bytes(text.encode("latin-1"))
        ranges = {name: ranges_of(len(letters)) for name, letters in expected.items()}
        done = subprocess.run([SYSTEM_PYTHON, "-c", PYFAIDX_DUMP, str(source), json.dumps(ranges)],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        theirs = json.loads(done.stdout)
        if theirs is None:
            return  # pyfaidx refuses the file: the model alone judges
        for name, (length, *pieces) in theirs.items():
            assert s.lengths[name] == length, name
            assert [s.fetch(name, a, b) for a, b in ranges[name]] == pieces, name
        # pyfaidx leaves records without letters out.
        assert all(s.lengths[name] == 0 for name in expected if name not in theirs)


@pytest.mark.parametrize("text", MESSY)
def test_messy_texts_read_as_pyfaidx_reads_them(make_set, text, tmp_path):
    if not have_pyfaidx():
        pytest.skip("pyfaidx is not installed (Debian package python3-pyfaidx): judged by the model alone")
    check_against_pyfaidx(make_set, text, tmp_path)


@pytest.mark.parametrize("path", real_texts(), ids=lambda p: p.name)
def test_real_files_read_as_pyfaidx_reads_them(make_set, path, tmp_path):
    text = path.read_bytes().decode("latin-1")
    if text.split("\n", 1)[0].endswith("\r"):
        pytest.skip("refused as a DOS text file")
    if len(set(shown_records(text))) != len([line for line in text.split("\n") if line.startswith(">")]) + \
            (0 if text.startswith(">") else 1):
        pytest.skip("two records share a name: no one length")
    if not have_pyfaidx():
        pytest.skip("pyfaidx is not installed (Debian package python3-pyfaidx)")
    check_against_pyfaidx(make_set, text, tmp_path)


def test_no_real_files_is_a_skip():
    if not real_texts():
        pytest.skip(f"no real FASTA folder at {REAL_FASTA_DIR}")


# Every record's letters as py2bit reads them, soft masks kept.
PY2BIT_DUMP = r"""
import json, sys, py2bit
f = py2bit.open(sys.argv[1], True)
print(json.dumps({name: f.sequence(name, 0, length) if length else "" for name, length in f.chroms().items()}))
"""

MASKED_IUPAC = (">a desc\nACGTacgtNNNNnnnnACGTRYKMacgt\nGGGnnnNNNaaa\n>b\nNNNNNNNNacgtACGT\n"
                ">c\nN\n>d\nacgtn\n>e\nACG\n")


def test_a_2bit_file_opens_in_place_as_its_squashed_set_and_as_py2bit_reads_it(tmp_path):
    fasta = tmp_path / "in.fa"
    fasta.write_text(MASKED_IUPAC)
    two_bit = tmp_path / "in.2bit"
    done = subprocess.run([os.environ["PACKTOOL_BIN"], "-q", "--2bit", str(two_bit), str(fasta)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    sets = tmp_path / "sets"
    sets.mkdir()
    subprocess.run([os.environ["PACKTOOL_BIN"], "-q", str(sets), str(two_bit)], check=True)
    squashed = packtool.open(str(sets / "in.2bit"))
    in_place = packtool.open(str(two_bit))
    assert list(in_place) == list(squashed) == ["a", "b", "c", "d", "e"]
    assert dict(in_place.lengths) == dict(squashed.lengths)
    for name in in_place:
        length = in_place.lengths[name]
        for start, end in [(0, length), (1, max(1, length - 1)), (length, length)]:
            for rc in (False, True):
                for upper in (False, True):
                    assert (in_place.fetch(name, start, end, reverse_complement=rc, upper=upper) ==
                            squashed.fetch(name, start, end, reverse_complement=rc, upper=upper))
            assert in_place.valid_bases(name, start, end) == squashed.valid_bases(name, start, end)
        assert str(in_place[name]) == str(squashed[name])
        assert in_place.digests(name) == squashed.digests(name)
    assert in_place.fetch("a:3-9") == squashed.fetch("a:3-9") == "GTacgtN"
    # What needs the set's own words and runs is refused, saying what to do.
    for call in (in_place.stats, lambda: in_place.base_counts("a"), in_place.packed_words, in_place.regions):
        with pytest.raises(ValueError, match="squash it first"):
            call()
    assert list(pickle.loads(pickle.dumps(in_place))) == list(in_place)
    if not os.path.exists(SYSTEM_PYTHON) or subprocess.run(
            [SYSTEM_PYTHON, "-c", "import py2bit"], capture_output=True).returncode != 0:
        pytest.skip("py2bit is not installed (Debian python3-py2bit)")
    peer = json.loads(subprocess.run([SYSTEM_PYTHON, "-c", PY2BIT_DUMP, str(two_bit)], capture_output=True, text=True,
                                     check=True).stdout)
    # py2bit gives N where an N block and a soft-masked block meet; the sets n.
    assert {name: in_place.fetch(name).replace("n", "N") for name in in_place} == \
        {name: letters.replace("n", "N") for name, letters in peer.items()}


def test_a_damaged_2bit_file_is_one_value_error(tmp_path):
    fasta = tmp_path / "in.fa"
    fasta.write_text(MASKED_IUPAC)
    two_bit = tmp_path / "in.2bit"
    subprocess.run([os.environ["PACKTOOL_BIN"], "-q", "--2bit", str(two_bit), str(fasta)], check=True)
    short = tmp_path / "short.2bit"
    short.write_bytes(two_bit.read_bytes()[:-1])
    with pytest.raises(ValueError, match="^Error in TwoBitSet: damaged .2bit file .*short.2bit: truncated record"):
        packtool.open(str(short))
