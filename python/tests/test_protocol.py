"""What py2bit and pyfaidx users reach for: iteration, keys/values/items,
record objects, a set named by one of its files, the version and the stub."""
import os
import pydoc
import subprocess
import sys

import pytest

import packtool
from conftest import expected_records
from test_sets import MULTI


def test_a_set_iterates_like_a_dict_of_records(make_set):
    expected = expected_records(MULTI)
    with packtool.open(make_set(MULTI)) as s:
        assert list(s) == s.keys() == ["chr1", "chr2", "chrM"]
        assert [r.name for r in s.values()] == s.keys()
        assert [(name, r.name, str(r)) for name, r in s.items()] == [(n, n, t) for n, t in expected.items()]
        record = s["chr1"]
        assert (record.name, len(record), record[2:6], record[-1], str(record)) == \
            ("chr1", len(expected["chr1"]), expected["chr1"][2:6], expected["chr1"][-1], expected["chr1"])
        # The header lines whole, from the set's extra file; without it as the three files keep
        # them: the first whole, the others up to the first space.
        assert [r.header for r in s.values()] == ["chr1 first record", "chr2\tdescription after a tab", "chrM"]
    with packtool.open(make_set(MULTI, file_name="plain.fa", extra=False)) as s:
        assert [r.header for r in s.values()] == ["chr1 first record", "chr2\tdescription", "chrM"]


def test_a_set_may_be_named_by_one_of_its_files(make_set):
    base = make_set(MULTI)
    for suffix in ("", ".2bpb", ".vld", ".idx", ".extra"):
        with packtool.open(base + suffix) as s:
            assert s.path == base and s.keys() == ["chr1", "chr2", "chrM"]


def test_a_fasta_file_says_to_squash_it_first(tmp_path, capfd):
    fasta = tmp_path / "x.fa"
    fasta.write_text(">r\nACGT\n")
    with pytest.raises(FileNotFoundError) as raised:
        packtool.open(str(fasta))
    assert str(raised.value) == f"{fasta} is a FASTA file; squash it first: packtool DIR {fasta}"
    assert capfd.readouterr() == ("", "")


def test_version_stub_and_signatures():
    assert packtool.__version__ == os.environ.get("PACKTOOL_VERSION", packtool.__version__)
    assert packtool.__version__.count(".") == 2
    stub = os.path.join(os.path.dirname(packtool.__file__), "packtool.pyi")
    assert os.path.isfile(stub)
    text = pydoc.render_doc(packtool, renderer=pydoc.plaintext)
    assert "anonymous" not in text and "::" not in text
    # Every public name of the module and its classes is in the stub.
    with open(stub) as f:
        declared = f.read()
    for cls in (packtool.Set, packtool.Record):
        for name in dir(cls):
            if not name.startswith("_") or name in ("__iter__", "__len__", "__getitem__", "__contains__"):
                assert f"def {name}(" in declared, f"{cls.__name__}.{name} is not in the stub"


def test_fetch_takes_the_command_lines_region_syntax(make_set):
    expected = expected_records(MULTI + ">odd:name\nACGTACGT\n")
    with packtool.open(make_set(MULTI + ">odd:name\nACGTACGT\n")) as s:
        chr1 = expected["chr1"]
        assert s.fetch("chr1:3-6") == chr1[2:6]
        assert s.fetch("chr1:3") == s.fetch("chr1:3-") == chr1[2:]
        assert s.fetch("chr1:-4") == chr1[:4]
        assert s.fetch("chr1:1-2,0") == chr1[:20]          # commas in numbers
        assert s.fetch("chr1:2-1000") == chr1[1:]
        assert s.fetch("chr1") == chr1
        assert s.fetch("odd:name") == "ACGTACGT"          # a whole name is taken as it is
        assert s.fetch("{odd:name}:2-3") == "CG"
        assert s.fetch("chr1:3-6", reverse_complement=True) == chr1[2:6].translate(str.maketrans("ACGTN", "TGCAN"))[::-1]
        assert s.fetch("chr1", 2, 6) == chr1[2:6]         # with positions, the name is a name
        with pytest.raises(KeyError):
            s.fetch("chrX:1-10")
        for bad in ("chr1:x-y", "chr1:0-5", "chr1:6-3", "chr1:" + "9" * 30):
            with pytest.raises(ValueError):
                s.fetch(bad)
        with pytest.raises(ValueError):
            s.fetch(f"chr1:{len(chr1) + 2}-{len(chr1) + 5}")


USES_OF_THE_STUB = '''
import pickle
from typing import Any, Dict
import numpy as np
import numpy.typing as npt
import packtool

with packtool.open("sets/x.fa") as s:
    a: npt.NDArray[Any] = s.windows("chr1", np.arange(4), 10)
    b = s.windows([b"chr1", 0], [0, 1], 10, strands="+-", encoding="onehot", dtype="float32", threads=2, out=a)
    c, mask = s.windows(np.array([0, 0]), [0, 1], 10, lower_case=True, pad=True, table=np.zeros(256, np.uint8))
    e, _ = s.windows("chr1", [0, 5], ends=np.array([10, 8]), encoding="onehot", dtype=bool, lower_case=True)
    d: npt.NDArray[np.uint8] = s.codes(b"chr1", 0, 10, reverse_complement=True)
    runs = s.lower_case_runs("chr1").tolist() + s.n_runs(b"chr1", 0).tolist()
    counts: Dict[str, int] = s.base_counts("chr1")
    text: str = s.fetch(b"chr1", 0, 10) + s[b"chr1"][0:4]
    again: packtool.Set = pickle.loads(pickle.dumps(s))
    print(b.dtype, c, mask.any(), d, e, s.stats()["gc"], s.digests("chr1")["md5"], runs, counts, s.packed_words(), text, again.valid_bases(b"chr1"), s.regions(b"c"))
'''


def test_the_stub_passes_mypy(tmp_path):
    pytest.importorskip("mypy", reason="mypy not installed (Debian python3-mypy)")
    uses = tmp_path / "uses.py"
    uses.write_text(USES_OF_THE_STUB)
    module_dir = os.path.dirname(packtool.__file__)
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           str(uses), os.path.join(module_dir, "packtool.pyi")],
                          capture_output=True, text=True, env={**os.environ, "MYPYPATH": module_dir})
    assert done.returncode == 0, done.stdout + done.stderr
