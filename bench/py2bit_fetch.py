"""The regions of a BED file from a .2bit file with py2bit, as FASTA on one
line each under name:begin+1-end, upper case (py2bit's default): the peer of
packtool --fetch --upper --width 0 --bed FILE X.2bit in bench/interop.sh.

  python3 bench/py2bit_fetch.py X.2bit REGIONS.bed OUT.fa
"""
import sys

import py2bit

twobit = py2bit.open(sys.argv[1])
with open(sys.argv[2]) as bed, open(sys.argv[3], "w") as out:
    for line in bed:
        name, begin, end = line.split("\t")[:3]
        begin, end = int(begin), int(end)
        out.write(">%s:%d-%d\n%s\n" % (name, begin + 1, end, twobit.sequence(name, begin, end)))
