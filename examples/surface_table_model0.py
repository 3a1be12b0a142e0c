#!/usr/bin/env python3
"""Writes the sea-level intensity of MODEL 0 as a SURFACE_TABLE file.

    python3 surface_table_model0.py model0.tab [--gamma 2.7] [--a 1.0] [--rc 0.0]

The table is the same formula lodex_cosmic uses for MODEL 0 (Gaisser's
sea-level parametrisation, A 0.14 E^-gamma [1/(1 + 1.1 E cos/115) +
0.054/(1 + 1.1 E cos/850) + r_c] per cm^2 s sr GeV), on log10(E/GeV) from -1
to 6 in steps of 0.05 and cos(theta) from 0 to 1 in steps of 0.02.  With it,
a run reproduces the printed integral of MODEL 0 to about 1e-5 and the
intensity above 10 GeV to 5e-4.  It shows the format for a table of your
own, e.g. one exported from a cascade-equation solver.
"""
import argparse


def model0(e, c, a, gamma, rc):
    # The single-precision constants of the program, to the digits that matter.
    return (a * 0.14) * e ** (-gamma) * (1.0 / (1.0 + 1.1 * e * c / 115.0)
                                         + 0.054 / (1.0 + 1.1 * e * c / 850.0) + rc)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("output")
    p.add_argument("--a", type=float, default=1.0, help="CS_A (default 1.0)")
    p.add_argument("--gamma", type=float, default=2.7, help="CS_GAMMA (default 2.7)")
    p.add_argument("--rc", type=float, default=0.0, help="CS_RC (default 0.0)")
    args = p.parse_args()
    with open(args.output, "w") as out:
        out.write("# Sea-level muon intensity, model 0: A %g, gamma %g, r_c %g\n" % (args.a, args.gamma, args.rc))
        out.write("# log10(E/GeV) from -1 to 6 by 0.05, cos(theta) from 0 to 1 by 0.02\n")
        out.write("energy_gev cos_zenith intensity_cm2_s_sr_gev\n")
        for i in range(141):
            e = 10.0 ** (-1.0 + 0.05 * i)
            for j in range(51):
                c = j / 50.0
                out.write("%.10g %.4g %.10g\n" % (e, c, model0(e, c, args.a, args.gamma, args.rc)))


if __name__ == "__main__":
    main()
