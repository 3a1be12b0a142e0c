#!/usr/bin/env python3
"""The printed surface integral ("COSMIC FLUX =") of the two surface spectra
with CS_A 1, CS_GAMMA 2.7, CS_RC 0, computed apart from the C++ code.

The grid of the first draw: 1001 values of log10 E from -0.97469413 (single)
in steps of 0.00697469413280487, 1000 values of cos(theta) from 0 in steps
of 0.001 (single); each point adds ln10 (single) * E * I(E, c) * de * dc.
The terms are summed exactly (math.fsum) and the sum rounded to single
precision.  Prints each model's single value as a C hex-float literal, its
"%.9G" text and how far (relative) the sum lies from the nearest halfway
point between floats: a distance far above 1e-12 means that no rounding of
the grid or of the summation order can change the single value.
"""
import math
import struct


def single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


L = single(-0.97469413)
DE = 0.00697469413280487
DC = single(0.001)
LN10 = single(math.log(10.0))
GAMMA = single(2.7)


def model0(e, c):
    k11 = single(1.1)
    return (1.0 * single(0.14)) * e ** (-GAMMA) * (
        1.0 / (1.0 + ((e * k11) * c) / 115.0) + single(0.054) / (1.0 + ((e * k11) * c) / 850.0) + 0.0)


def model1(e, c):
    return (1.0 * 372.0) / (e * c + 80.0) * (5.0 * e + 10.0 / c) ** (-GAMMA) * (e + 15.0) / (e + 15.0 / c)


def integral(flux):
    terms = []
    for i in range(1001):
        e = 10.0 ** (L + i * DE)
        jac = LN10 * e
        for k in range(1, 1000):  # c = 0 contributes nothing
            terms.append(((jac * flux(e, k * DC)) * DE) * DC)
    return math.fsum(terms)


for name, flux in (("model 0", model0), ("model 1", model1)):
    s = integral(flux)
    f = single(s)
    bits = struct.unpack("<I", struct.pack("<f", f))[0]
    up = struct.unpack("<f", struct.pack("<I", bits + 1))[0]
    down = struct.unpack("<f", struct.pack("<I", bits - 1))[0]
    margin = min(abs(s - (f + up) / 2), abs(s - (f + down) / 2)) / s
    print(f"{name}: {f.hex()} ({f:.9G}); halfway points {margin:.2e} away")
