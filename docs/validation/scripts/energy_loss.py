#!/usr/bin/env python3
"""Muon energy loss in standard rock: lodex_tables against the PDG table.

Runs `lodex_tables --standard-rock --compare-pdg`, draws energy-loss.png
beside the validation page and prints the comparison as a Markdown table.

Usage: energy_loss.py PATH/TO/lodex_tables [OUTPUT.png]
Needs matplotlib (Debian: python3-matplotlib).
"""
import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLUMNS = ["T", "E", "a", "a_pdg", "r_a", "b_brems", "p_brems", "r_brems", "b_pair", "p_pair",
           "r_pair", "b_nucl", "p_nucl", "r_nucl", "b_total", "p_total", "r_total"]


def read_comparison(exe):
    out = subprocess.run([exe, "--standard-rock", "--compare-pdg"], check=True,
                         capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if not line.strip() or line.startswith("#") or line.startswith("lodex_tables"):
            continue
        rows.append(dict(zip(COLUMNS, map(float, line.split()))))
    return rows


def markdown(rows):
    head = ("| T (GeV) | a lodex | a PDG | ratio | b_brems lodex | PDG | ratio | b_pair lodex | PDG "
            "| ratio | b_nucl lodex | PDG | ratio | b total lodex | PDG | ratio |")
    lines = [head, "|" + "---|" * 16]
    for r in rows:
        cells = [f"{r['T']:g}"]
        for key in ("a", "brems", "pair", "nucl", "total"):
            ours, pdg, ratio = (r["a"], r["a_pdg"], r["r_a"]) if key == "a" else (
                r["b_" + key], r["p_" + key], r["r_" + key])
            cells += [f"{ours:.4f}", f"{pdg:.4f}", f"{ratio:.4f}"]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def plot(rows, path):
    e = [r["E"] for r in rows]
    fig, (ax_b, ax_a, ax_r) = plt.subplots(3, 1, figsize=(7.5, 10), sharex=True,
                                            gridspec_kw={"height_ratios": [3, 2, 2]})
    styles = [("brems", "bremsstrahlung", "C0"), ("pair", "pair production", "C1"),
              ("nucl", "photonuclear", "C2"), ("total", "total", "k")]
    for key, label, colour in styles:
        ax_b.plot(e, [r["b_" + key] for r in rows], "-", color=colour, label=f"{label}, lodex_tables")
        ax_b.plot(e, [r["p_" + key] for r in rows], "o", color=colour, mfc="none",
                  label=f"{label}, PDG")
    ax_b.set_ylabel(r"$b$ ($10^{-6}$ cm$^2$/g)")
    ax_b.legend(fontsize=7, ncol=2)
    ax_b.set_title("Muon energy loss in standard rock")
    ax_a.plot(e, [r["a"] for r in rows], "-", color="C3", label="lodex_tables")
    ax_a.plot(e, [r["a_pdg"] for r in rows], "o", color="C3", mfc="none", label="PDG")
    ax_a.set_ylabel(r"ionisation $a$ (MeV cm$^2$/g)")
    ax_a.legend(fontsize=8)
    low, high = 0.95, 1.05
    ratio_curves = [("r_" + key, label, colour, "o-") for key, label, colour in styles]
    ratio_curves.append(("r_a", "ionisation a", "C3", "s-"))
    for key, label, colour, style in ratio_curves:
        values = [r[key] for r in rows]
        ax_r.plot(e, values, style, color=colour, label=label, ms=4)
        # Points beyond the axis: an arrow at the edge, with the value.
        for x, v in zip(e, values):
            if v > high or v < low:
                edge = high if v > high else low
                ax_r.plot([x], [edge], "^" if v > high else "v", color=colour, ms=8, clip_on=False)
                ax_r.annotate(f"{v:.2f}", (x, edge), textcoords="offset points",
                              xytext=(0, -12 if v > high else 6), ha="center", fontsize=6, color=colour)
    ax_r.axhspan(0.99, 1.01, color="0.85", zorder=0)
    ax_r.axhspan(0.995, 1.005, color="0.75", zorder=0)
    ax_r.axhline(1.0, color="0.4", lw=0.8)
    ax_r.set_ylim(low, high)
    ax_r.set_ylabel("lodex_tables / PDG\n(triangles: off the axis)")
    ax_r.set_xlabel("total muon energy E (GeV)")
    ax_r.legend(fontsize=7, ncol=3)
    ax_r.set_xscale("log")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    png = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "energy-loss.png")
    rows = read_comparison(sys.argv[1])
    plot(rows, png)
    print(markdown(rows))


if __name__ == "__main__":
    main()
