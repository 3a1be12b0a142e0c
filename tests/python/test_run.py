"""open_run and Run against lodex_ntuple --summary and --hdf5 of the same
files: single, merged and numbered files; a summary that is not the
ntuple's; damaged and missing files."""

import json
import os
import shutil

import numpy as np
import pytest

import lodex
from conftest import run_program

COLUMNS = ["id", "emu0", "emu", "x", "y", "z", "cx", "cy", "cz", "time", "weight", "nwt", "ne"]
KINDS = ("single", "merged", "numbered")


def path_of(runs, kind):
    return {"single": runs.single["a"], "merged": runs.merged, "numbered": runs.numbered}[kind]


@pytest.mark.parametrize("kind", KINDS)
def test_muons_are_the_rows_of_the_hdf5_export(runs, kind):
    path = path_of(runs, kind)
    run = lodex.open_run(path)
    rows, attrs = runs.hdf5(path)
    mu = run.muons
    assert list(mu.dtype.names) == COLUMNS + ["flux_weight"]
    assert len(mu) == len(rows) == run.rows == attrs["rows"] > 0
    for name in COLUMNS:
        assert mu.dtype[name] == rows.dtype[name], name
        np.testing.assert_array_equal(mu[name], rows[name], err_msg=name)
    # The physical weight: the column weight times f/N, whose sums are the fluxes.
    assert run.weight_factor == attrs["flux_per_weight"] / attrs["events"]
    np.testing.assert_array_equal(mu["flux_weight"], rows["weight"].astype(np.float64) * run.weight_factor)
    if kind != "numbered":  # (its summary keeps the sums of one copy of the rows)
        assert mu["flux_weight"].sum() == pytest.approx(run.flux.sphere.value, rel=1e-9)
        assert (mu["flux_weight"] * mu["cz"]).sum() == pytest.approx(run.flux.horizontal.value, rel=1e-9)
    assert not mu.flags.writeable
    np.testing.assert_array_equal(run.read_muons(), mu)


@pytest.mark.parametrize("kind", KINDS)
def test_estimates_are_those_the_programs_print(runs, kind):
    path = path_of(runs, kind)
    run = lodex.open_run(path)
    _, attrs = runs.hdf5(path)
    for name, measured in (("flux_horizontal", run.flux.horizontal), ("flux_sphere", run.flux.sphere),
                           ("mean_energy", run.mean_energy)):
        assert measured.value == attrs[name], name
        assert measured.error == attrs[name + "_error"], name
    assert run.n_eff == attrs["effective_muons"]
    assert run.events == attrs["events"]
    # The block, alpha_T and the variants' table, line for line as --summary prints them.
    printed = runs.summary_text(path)
    assert run.estimate_text in printed
    assert "alpha_T" in run.estimate_text and "steeper" in run.estimate_text
    estimates = run.summary["estimates"]
    assert tuple(run.alpha_t) == (estimates["alpha_T"]["value"], estimates["alpha_T"]["error"])
    assert run.summary == json.load(open(path + ".json"))
    value, error = run.flux.horizontal
    assert (value, error) == (estimates["flux_horizontal"]["value"], estimates["flux_horizontal"]["error"])


def test_variants_are_the_summarys(runs):
    run = lodex.open_run(runs.merged)
    recorded = run.summary["surface_variants"]["variants"]
    assert [v["name"] for v in run.variants] == ["steeper", "prompt", "gccly"] == [v["name"] for v in recorded]
    for mine, theirs in zip(run.variants, recorded):
        est = theirs["estimates"]
        assert mine["checksum"] == theirs["checksum"]
        for key in ("flux_horizontal", "flux_sphere", "mean_energy", "ratio", "mean_energy_difference"):
            assert tuple(mine[key]) == (est[key]["value"], est[key]["error"]), (mine["name"], key)
        # The same events: the ratio is known far better than either flux.
        assert 0 < mine["ratio"].error < mine["flux_horizontal"].error / mine["flux_horizontal"].value
    assert run.variant_spread == run.summary["surface_variants"]["spread"]


def test_merged_run_is_the_sum_of_its_runs(runs):
    a, b, ab = (lodex.open_run(p) for p in (runs.single["a"], runs.single["b"], runs.merged))
    assert ab.events == a.events + b.events
    assert ab.rows == a.rows + b.rows
    np.testing.assert_array_equal(ab.muons[COLUMNS], np.concatenate([a.muons[COLUMNS], b.muons[COLUMNS]]))
    assert sorted(ab.seeds) == sorted(a.seeds + b.seeds)


def test_numbered_files_are_read_whole(runs):
    run = lodex.open_run(runs.numbered)
    assert [os.path.basename(f) for f in run.files] == ["m.hbook", "m_2.hbook"]
    alone = lodex.open_run(runs.single["a"]).muons
    np.testing.assert_array_equal(run.muons, np.concatenate([alone, alone]))


def test_a_summary_that_is_not_the_ntuples_raises_the_programs_message(runs):
    with pytest.raises(ValueError) as raised:
        lodex.open_run(runs.mismatched)
    p = run_program("ntuple", runs.mismatched, "--hdf5", os.path.join(runs.work, "never.h5"), check=False)
    assert p.returncode == 1
    assert p.stderr == f"lodex_ntuple: {raised.value}\n"
    assert runs.mismatched in str(raised.value)
    assert not os.path.exists(os.path.join(runs.work, "never.h5"))


@pytest.mark.parametrize("cut", [4096 * 3, 4096 * 5 + 100])
@pytest.mark.parametrize("checksum", [True, False])
def test_a_damaged_ntuple_raises_the_programs_message(runs, tmp_path, cut, checksum):
    # With the checksum in its summary the run is refused as not the
    # summary's; a summary written before checksums were kept leaves the
    # damage to the reader.
    damaged = str(tmp_path / "damaged.hbook")
    with open(runs.single["a"], "rb") as f:
        data = f.read()
    with open(damaged, "wb") as f:
        f.write(data[:cut])
    with open(runs.single["a"] + ".json") as f:
        summary = json.load(f)
    if not checksum:
        del summary["ntuple_sha256"]
    with open(damaged + ".json", "w") as f:
        json.dump(summary, f)
    with pytest.raises(ValueError) as raised:
        lodex.open_run(damaged).muons
    p = run_program("ntuple", damaged, "--hdf5", str(tmp_path / "x.h5"), check=False)
    assert p.returncode == 1
    assert p.stderr == f"lodex_ntuple: {raised.value}\n"
    assert damaged in str(raised.value)
    assert ("sha256" in str(raised.value)) == checksum, str(raised.value)


def test_missing_files_raise_oserror_with_the_programs_message(runs, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        lodex.open_run(str(tmp_path / "none.hbook"))
    assert raised.value.filename == str(tmp_path / "none.hbook")
    assert "none.hbook: cannot open: No such file or directory" in str(raised.value)
    alone = str(tmp_path / "alone.hbook")
    shutil.copy(runs.single["a"], alone)
    with pytest.raises(FileNotFoundError) as raised:
        lodex.open_run(alone)
    assert raised.value.filename == alone + ".json"
    p = run_program("ntuple", alone, "--hdf5", str(tmp_path / "x.h5"), check=False)
    assert p.stderr == f"lodex_ntuple: {raised.value.strerror}\n"
    with pytest.raises(IsADirectoryError):
        lodex.open_run(str(tmp_path))


def test_nothing_is_printed_and_a_fault_leaves_the_next_call_sound(runs, capfd):
    for _ in range(2):
        with pytest.raises(ValueError):
            lodex.open_run(runs.mismatched)
        with pytest.raises(OSError):
            lodex.open_run(runs.mismatched + ".none")
        with pytest.raises(ValueError):
            lodex.surface_flux(1.0, 1.0, cs_gamma=11.0)
        run = lodex.open_run(runs.single["a"])
        assert len(run.read_muons()) == run.rows
        assert run.flux.horizontal.value > 0
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")
