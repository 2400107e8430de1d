"""Writes the seed inputs of the gateway's fuzz target into a directory, in
the byte form tests/mex/fuzz_mem.cpp decodes: the README's calls, the version
requests, and the sparse, complex, N-D and other-class forms of the first
example.

usage: fuzz_seeds.py <directory>
"""
import math, struct, sys
out = sys.argv[1]
def raw(value):                      # Value(): a selector of 240 or more, then the 8 bytes
    return bytes([250]) + struct.pack("<d", value)
def signal(rows, columns, layout=0, kind=0):
    b = bytes([0, rows, columns])    # a signal in the first position
    for c in range(columns):
        for r in range(rows):
            b += raw(math.sin(0.7 * r * (c + 1)) + 0.01 * ((r * 7 + c) % 13))
    return b + bytes([layout, kind])
def parms(values, layout=0, kind=0):
    lengths = [5, 6, 7, 8, 5, 6, 7, 4, 0, 2]
    b = bytes([0, 0, 0, lengths.index(len(values))])
    for v in values:
        b += bytes([0]) + raw(v)     # Parameter(): a byte below 64 takes Value()
    return b + bytes([layout, kind])
def call(nlhs_index, nrhs_index, *arguments):
    return bytes([nlhs_index, nrhs_index]) + b"".join(arguments)
seeds = {
    "readme_example": call(2, 0, signal(39, 2), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_worked_example": call(2, 0, signal(39, 3), parms([16, 1, 40, 1, 4, 2, 256])),
    "readme_one_output": call(1, 0, signal(39, 2), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_3d_signal": call(2, 0, signal(39, 2, layout=200), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_sparse_signal": call(2, 0, signal(39, 2, kind=180), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_sparse_parms": call(2, 0, signal(39, 2), parms([16, 8, 30, 2, 1, 1, 160], kind=180)),
    "readme_complex_zero": call(2, 0, signal(39, 2, kind=200), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_single": call(2, 0, signal(39, 2, kind=220), parms([16, 8, 30, 2, 1, 1, 160])),
    "huge_sparse": call(1, 0, bytes([0, 1, 1, 0]) + bytes([0, 255, 4, 3, 0]), parms([4, 0, 0.5, 0.01, 1])),
    "version": call(0, 6, bytes([166, 0, 0, 1])),
    "version_second": call(0, 0, signal(3, 1), bytes([166, 0, 0, 0])),
}
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
