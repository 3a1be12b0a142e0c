#!/usr/bin/env python3
"""How far the printed statistical errors can be trusted: many independent
runs of the same site, and the spread of their estimates against the errors
the runs print.

  run      runs lodex_cosmic on examples/lab-2kmwe.cmd once per seed (EVENTS
           and SAMPLING as given, ISEED the seed), at most --jobs at a time,
           keeps each run's summary (OUTPUT.json) in --work and deletes the
           ntuple; seeds whose summary is already there are skipped, so an
           interrupted study resumes.
  analyse  reads the summaries of one sampling and compares, for the flux
           through a horizontal surface and the flux-weighted mean energy at
           depth, the standard deviation of the estimates over the seeds with
           the root mean square of the printed errors, sqrt(<sigma^2>), and
           with their mean; it adds chi2/dof about the mean of the seeds, the
           same with the other estimates of the error tried here, bootstrap
           errors of every ratio, and writes a JSON file and a figure.

Needs Debian's python3-numpy and python3-matplotlib.  Usage (from the top):
  nice python3 docs/validation/scripts/statistics.py run --build build \
      --work /tmp/stat --sampling 0 --events 20000 --seeds 1-400 --jobs 2
  python3 docs/validation/scripts/statistics.py analyse --work /tmp/stat \
      --sampling 0 --json docs/validation/statistics-sampling0.json \
      --png docs/validation/statistics-sampling0.png
"""
import argparse
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys


def command_file(top, sampling, events, seed):
    with open(os.path.join(top, "examples", "lab-2kmwe.cmd")) as f:
        text = f.read()
    text = re.sub(r"^EVENTS.*$", f"EVENTS {events}", text, flags=re.M)
    text = re.sub(r"^ISEED.*$", f"ISEED {seed}", text, flags=re.M)
    text = re.sub(r"^OUTPUT.*$", f"OUTPUT run.hbook\nSAMPLING {sampling}", text, flags=re.M)
    return text


def summary_name(work, sampling, events, seed):
    return os.path.join(work, f"s{sampling}-n{events}", f"seed{seed:05d}.json")


def run_one(top, exe, tables, work, sampling, events, seed):
    target = summary_name(work, sampling, events, seed)
    if os.path.exists(target):
        return seed, "kept"
    folder = os.path.join(work, "jobs", f"s{sampling}-{seed}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for t in os.listdir(tables):
        os.symlink(os.path.join(tables, t), os.path.join(folder, t))
    with open(os.path.join(folder, "lodex.cmd"), "w") as f:
        f.write(command_file(top, sampling, events, seed))
    p = subprocess.run([exe], cwd=folder, capture_output=True, text=True)
    if p.returncode != 0:
        return seed, f"failed ({p.returncode}): {p.stderr.strip()[-400:]}"
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.move(os.path.join(folder, "run.hbook.json"), target + ".part")
    os.replace(target + ".part", target)
    shutil.rmtree(folder)
    return seed, "done"


def seed_list(text):
    seeds = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        seeds += list(range(int(a), int(b or a) + 1))
    return seeds


def cmd_run(args):
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "bin", "lodex_cosmic")
    work = os.path.abspath(args.work)
    tables = os.path.join(work, "tables")
    if not os.path.isdir(tables):
        os.makedirs(tables + ".part", exist_ok=True)
        with open(os.path.join(tables + ".part", "lodex.cmd"), "w") as f:
            f.write(command_file(top, args.sampling, 0, 1))
        subprocess.run([os.path.join(build, "bin", "lodex_tables")], cwd=tables + ".part",
                       check=True, capture_output=True)
        os.remove(os.path.join(tables + ".part", "lodex.cmd"))
        os.rename(tables + ".part", tables)
    seeds = seed_list(args.seeds)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = [pool.submit(run_one, top, exe, tables, work, args.sampling, args.events, s)
                for s in seeds]
        for j in concurrent.futures.as_completed(jobs):
            seed, state = j.result()
            if state.startswith("failed"):
                failed += 1
                print(f"seed {seed}: {state}", file=sys.stderr, flush=True)
    print(f"{len(seeds) - failed} of {len(seeds)} seeds have a summary in {work}")
    return 1 if failed else 0


QUANTITIES = (("flux_horizontal", "horizontal flux", "1/(cm^2 s)"),
              ("mean_energy", "flux-weighted mean energy", "GeV"))
SUM_KEYS = ("N", "sum_w", "sum_w2", "sum_w_cz", "sum_w_cz_2", "sum_w_E", "sum_w2_E", "sum_w2_E2")


def estimates(sums, flux_per_weight):
    """The estimates and errors lodex_cosmic prints, from (summed) weight sums:
    the flux as a mean over events, the mean energy as a ratio of sums with
    its first-order (delta-method) error."""
    n = sums["N"]
    mean = sums["sum_w_cz"] / n
    var = max(0.0, (sums["sum_w_cz_2"] - sums["sum_w_cz"] * mean) / (n - 1))
    flux = (flux_per_weight * mean, flux_per_weight * math.sqrt(var / n))
    r = sums["sum_w_E"] / sums["sum_w"]
    var_r = max(0.0, sums["sum_w2_E2"] - 2 * r * sums["sum_w2_E"] + r * r * sums["sum_w2"]) / sums["sum_w"] ** 2
    return {"flux_horizontal": flux, "mean_energy": (r, math.sqrt(var_r)),
            "effective_muons": sums["sum_w"] ** 2 / sums["sum_w2"]}


def chi2_sf(chi2, dof):
    """P(X > chi2) for X chi-square with dof degrees of freedom (series of
    the regularised lower incomplete gamma function)."""
    a, x = dof / 2.0, chi2 / 2.0
    term = total = 1.0 / a
    k = 0
    while term > total * 1e-17 and k < 100000:
        k += 1
        term *= x / (a + k)
        total += term
    return max(0.0, 1.0 - total * math.exp(-x + a * math.log(x) - math.lgamma(a)))


def compare(values, errors, pooled, rng, boot=4000):
    """Spread of the estimates against their errors, with bootstrap errors
    (68 % intervals over resampled seeds) of the ratios.  pooled is the error
    of one run as the union of all runs tells it (the union's error times
    the square root of the number of runs): with millions of events the
    first-order formulas hold, so it stands for the true spread."""
    import numpy as np
    x, s = np.asarray(values), np.asarray(errors)
    n = len(x)
    sd = x.std(ddof=1)
    rms = math.sqrt((s ** 2).mean())
    chi2 = float((((x - x.mean()) / s) ** 2).sum())
    idx = rng.integers(0, n, size=(boot, n))
    bx, bs = x[idx], s[idx]
    b_sd = bx.std(axis=1, ddof=1)
    b_rms = np.sqrt((bs ** 2).mean(axis=1))
    b_mean = bs.mean(axis=1)

    def interval(a):
        lo, hi = np.percentile(a, [15.87, 84.13])
        return [float(lo), float(hi)]
    pulls = (x - x.mean()) / s
    # What a study of only 40 seeds would have found: the ratio of the
    # spread to the mean printed error over random subsets of 40 seeds.
    sub = np.array([rng.choice(n, size=min(40, n), replace=False) for _ in range(boot)])
    sub_ratio = x[sub].std(axis=1, ddof=1) / s[sub].mean(axis=1)
    return {
        "ratio_40_seeds_5_50_95": [float(v) for v in np.percentile(sub_ratio, [5, 50, 95])],
        "ratio_40_seeds": sub_ratio,
        "seeds": n,
        "mean": float(x.mean()),
        "sd": float(sd),
        "rms_error": rms,
        "mean_error": float(s.mean()),
        "sd_over_rms_error": float(sd / rms),
        "sd_over_rms_error_68": interval(b_sd / b_rms),
        "sd_over_mean_error": float(sd / s.mean()),
        "sd_over_mean_error_68": interval(b_sd / b_mean),
        "pooled_error": pooled,
        "sd_over_pooled": float(sd / pooled),
        "sd_over_pooled_68": interval(b_sd / pooled),
        "rms_error_over_pooled": rms / pooled,
        "median_error_over_pooled": float(np.median(s) / pooled),
        "chi2_per_dof": chi2 / (n - 1),
        "p_value": chi2_sf(chi2, n - 1),
        "correlation_estimate_error": float(np.corrcoef(x, s)[0, 1]),
        # Runs combined by weights 1/sigma^2 instead of by their sums: with
        # sigma rising with the estimate, this leans towards the low ones.
        "inverse_variance_mean_over_mean": float((x / s ** 2).sum() / (1 / s ** 2).sum() / x.mean()),
        "sd_of_mean_over_mean": float(sd / math.sqrt(n) / x.mean()),
        "pulls_beyond_1": float((abs(pulls) > 1).mean()),
        "pulls_beyond_2": float((abs(pulls) > 2).mean()),
        "pulls_beyond_3": float((abs(pulls) > 3).mean()),
        "pulls": [float(p) for p in pulls],
    }


def cmd_analyse(args):
    import numpy as np
    folder = os.path.join(os.path.abspath(args.work), f"s{args.sampling}-n{args.events}")
    runs = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            with open(os.path.join(folder, name)) as f:
                j = json.load(f)
            if j["status"] != "complete":
                sys.exit(f"{name}: {j['status']}")
            runs.append(j)
    fpw = runs[0]["sums"]["flux_per_weight"]
    rng = np.random.default_rng(20261216)
    result = {"site": "examples/lab-2kmwe.cmd", "sampling": args.sampling, "events_per_seed": args.events,
              "seeds": [r["seed"] for r in runs], "by_group": []}
    # Groups of k consecutive seeds merged (their sums added), as lodex_merge
    # would: does the ratio move towards 1 as the effective number of muons
    # grows?
    for k in (1, 2, 5, 10, 20):
        groups = [runs[i:i + k] for i in range(0, len(runs) - k + 1, k)]
        if len(groups) < 10:
            continue
        est = []
        for g in groups:
            sums = {key: sum(r["sums"][key] for r in g) for key in SUM_KEYS}
            est.append(estimates(sums, fpw))
        union = estimates({key: sum(r["sums"][key] for g in groups for r in g) for key in SUM_KEYS}, fpw)
        if k == 1:  # the sums give back what the runs printed
            for r, e in zip(runs, est):
                for q, _, _ in QUANTITIES:
                    assert math.isclose(e[q][0], r["estimates"][q]["value"], rel_tol=1e-12)
                    assert math.isclose(e[q][1], r["estimates"][q]["error"], rel_tol=1e-9)
        entry = {"seeds_per_group": k, "groups": len(groups), "events_per_group": k * args.events,
                 "mean_effective_muons": float(np.mean([e["effective_muons"] for e in est]))}
        for q, _, _ in QUANTITIES:
            entry[q] = compare([e[q][0] for e in est], [e[q][1] for e in est],
                               union[q][1] * math.sqrt(len(groups)), rng)
            ratios = entry[q].pop("ratio_40_seeds")
            if k != 1:
                del entry[q]["pulls"]
                del entry[q]["ratio_40_seeds_5_50_95"]
            else:
                # How often 40 seeds give a ratio at least as far from 1 as
                # the one reported before: with SAMPLING 0 1.26 for the mean
                # energy and 1.11 for the flux, with SAMPLING 1 0.87 for both.
                reported = {0: {"mean_energy": 1.26, "flux_horizontal": 1.11}}.get(args.sampling, {}).get(q, 0.87)
                entry[q]["ratio_40_seeds_reported"] = reported
                entry[q]["ratio_40_seeds_at_least_as_far"] = float(
                    (ratios >= reported).mean() if reported > 1 else (ratios <= reported).mean())
        result["by_group"].append(entry)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
            f.write("\n")
    for entry in result["by_group"]:
        line = f"{entry['seeds_per_group']:3d} seeds x {entry['groups']:4d}, n_eff {entry['mean_effective_muons']:8.0f}:"
        for q, label, _ in QUANTITIES:
            c = entry[q]
            lo, hi = c["sd_over_rms_error_68"]
            line += (f"\n     {label}: sd/rms(err) {c['sd_over_rms_error']:.3f} [{lo:.3f}, {hi:.3f}]"
                     f" sd/pooled {c['sd_over_pooled']:.3f} rms/pooled {c['rms_error_over_pooled']:.3f}"
                     f" median/pooled {c['median_error_over_pooled']:.3f}"
                     f" sd/mean(err) {c['sd_over_mean_error']:.3f} chi2/dof {c['chi2_per_dof']:.3f}"
                     f" p {c['p_value']:.2g} corr {c['correlation_estimate_error']:+.2f}")
            if "ratio_40_seeds_5_50_95" in c:
                a, b, d = c["ratio_40_seeds_5_50_95"]
                line += (f"\n       40-seed subsets: sd/mean(err) 5-50-95 % {a:.3f} {b:.3f} {d:.3f};"
                         f" as far as {c['ratio_40_seeds_reported']}: {c['ratio_40_seeds_at_least_as_far']:.3f}")
        print(line)
    if args.png:
        plot(result, args.png)
    return 0


def plot(result, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    fig, axes = plt.subplots(1, 3, figsize=(15, 4.2))
    single = result["by_group"][0]
    grid = np.linspace(-4.5, 4.5, 200)
    for ax, (q, label, _) in zip(axes[:2], QUANTITIES):
        pulls = np.asarray(single[q]["pulls"])
        ax.hist(pulls, bins=np.linspace(-4.5, 4.5, 37), density=True, histtype="step", lw=1.5,
                label=f"{len(pulls)} seeds")
        ax.plot(grid, np.exp(-grid ** 2 / 2) / math.sqrt(2 * math.pi), "k--", lw=1, label="unit Gaussian")
        ax.set_xlabel(f"(estimate - mean of seeds) / printed error, {label}")
        ax.set_ylabel("density")
        ax.legend(loc="upper left", fontsize=8)
        ax.set_yscale("log")
        ax.set_ylim(1e-3, 1)
    ax = axes[2]
    for q, label, _ in QUANTITIES:
        n_eff = [e["mean_effective_muons"] for e in result["by_group"]]
        ratio = [e[q]["sd_over_rms_error"] for e in result["by_group"]]
        lo = [e[q]["sd_over_rms_error"] - e[q]["sd_over_rms_error_68"][0] for e in result["by_group"]]
        hi = [e[q]["sd_over_rms_error_68"][1] - e[q]["sd_over_rms_error"] for e in result["by_group"]]
        ax.errorbar(n_eff, ratio, yerr=[lo, hi], marker="o", capsize=3, label=label)
    ax.axhline(1.0, color="k", lw=0.8)
    ax.set_xscale("log")
    ax.set_xlabel("effective number of muons per run, (sum w)^2 / sum w^2")
    ax.set_ylabel("spread / sqrt(<printed error^2>)")
    ax.legend(fontsize=8)
    fig.suptitle(f"examples/lab-2kmwe.cmd, SAMPLING {result['sampling']}, "
                 f"{len(result['seeds'])} seeds of {result['events_per_seed']} events; right: seeds merged in groups")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--build", default="build")
    r.add_argument("--work", required=True)
    r.add_argument("--sampling", type=int, default=0)
    r.add_argument("--events", type=int, default=20000)
    r.add_argument("--seeds", default="1-400")
    r.add_argument("--jobs", type=int, default=2)
    a = sub.add_parser("analyse")
    a.add_argument("--work", required=True)
    a.add_argument("--sampling", type=int, default=0)
    a.add_argument("--events", type=int, default=20000)
    a.add_argument("--json")
    a.add_argument("--png")
    args = ap.parse_args()
    return cmd_run(args) if args.command == "run" else cmd_analyse(args)


if __name__ == "__main__":
    sys.exit(main())
