"""lodex.Site and site.run against lodex_cosmic: the same ntuple byte for
byte and the same summary but for the times; runs one after another in one
process as in fresh processes; the values the run refuses, refused as
ValueError with the run's words; Ctrl-C; jobs against a lodex_batch merge."""

import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import lodex
from conftest import VARIANTS, run_program

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
MAP = os.path.join(TOP, "examples", "mountain.map")
TIME_FIELDS = ("start", "end", "cpu_seconds", "wall_seconds", "events_per_second", "program")


@pytest.fixture(scope="module")
def cache(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("tables"))
    lodex.set_table_cache(folder)
    yield folder
    lodex.set_table_cache(None)


def sites(work):
    """Sites that take the run through its different states: the sampled
    draw with variants, the plain draw, a slant-depth map."""
    variants = os.path.join(work, "v.txt")
    with open(variants, "w") as f:
        f.write(VARIANTS)
    return {
        "variants": lodex.Site(depth_mwe=1000, events=2000, seed=11, ms_seed=111, surface_variants=variants),
        "plain": lodex.Site(depth_mwe=2000, model=0, surface_model=None, sampling=0, events=2500, seed=12),
        "map": lodex.Site(slant_map=MAP, events=1500, seed=13, ms_seed=113, vertical=0.2),
    }


def date_words_only(a, b):
    """Whether two HBOOK files of one length differ only in words that
    carry a date (minutes since 1986 in the top 24 bits): two runs a minute
    apart write different dates and nothing else different."""
    if len(a) != len(b):
        return False
    wa, wb = np.frombuffer(a, ">u4"), np.frombuffer(b, ">u4")
    differ = np.nonzero(wa != wb)[0]
    return all((wa[i] & 0xFF) == (wb[i] & 0xFF) and abs(int(wa[i] >> 8) - int(wb[i] >> 8)) <= 2 for i in differ)


def program_run(folder, copy_of):
    """lodex_cosmic in a new folder holding the command file and the table
    links of copy_of's folder."""
    os.makedirs(folder)
    for name in os.listdir(copy_of):
        src = os.path.join(copy_of, name)
        if name == "lodex.cmd":
            shutil.copy(src, folder)
        elif os.path.islink(src):
            os.symlink(os.readlink(src), os.path.join(folder, name))
    return run_program("cosmic", cwd=folder)


def assert_same_run(py_path, prog_path):
    with open(py_path, "rb") as f:
        a = f.read()
    with open(prog_path, "rb") as f:
        b = f.read()
    same_bytes = a == b
    assert same_bytes or date_words_only(a, b)
    with open(py_path + ".json") as f:
        sa = json.load(f)
    with open(prog_path + ".json") as f:
        sb = json.load(f)
    for s in (sa, sb):
        for field in TIME_FIELDS:
            s.pop(field)
        if not same_bytes:
            s.pop("ntuple_sha256")
    assert sa == sb


@pytest.mark.parametrize("name", ["variants", "plain", "map"])
def test_a_run_is_the_programs_run(cache, tmp_path, name):
    site = sites(str(tmp_path))[name]
    run = site.run(output=tmp_path / "py" / "run.hbook")
    assert run.status == "complete" and run.rows > 0
    result = program_run(str(tmp_path / "prog"), str(tmp_path / "py"))
    assert_same_run(str(tmp_path / "py" / "run.hbook"), str(tmp_path / "prog" / "run.hbook"))
    assert "Estimated FLUX" in result.stdout


SEQUENCE = textwrap.dedent("""
    import sys, lodex
    sys.path.insert(0, {here!r})
    from test_site import sites
    lodex.set_table_cache({cache!r})
    all_sites = sites({work!r})
    for k, name in enumerate({names!r}):
        all_sites[name].run(output=f"{work}/seq-{{k}}/run.hbook", echo=True)
""")


def test_runs_in_one_process_are_runs_of_fresh_processes(cache, tmp_path):
    # One interpreter runs the sites one after another, the first again at the
    # end; each run is the program's run of its folder.
    names = ["variants", "plain", "map", "variants"]
    work = str(tmp_path)
    script = SEQUENCE.format(here=HERE, cache=cache, work=work, names=names)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    outputs = done.stdout.split(" RANLUX LUXURY LEVEL SET BY RLUXGO")[1:]
    assert len(outputs) == len(names)
    for k, name in enumerate(names):
        result = program_run(f"{work}/fresh-{k}", f"{work}/seq-{k}")
        assert_same_run(f"{work}/seq-{k}/run.hbook", f"{work}/fresh-{k}/run.hbook")
        # What the run printed, but for the ntuple's folder, is the program's.
        assert " RANLUX LUXURY LEVEL SET BY RLUXGO" + outputs[k] == result.stdout, name


BAD = [
    (dict(cs_gamma=11), "argument cs_gamma: CS_GAMMA 11: the spectral index must lie between -10 and 10"),
    (dict(cs_a=-1), "argument cs_a: CS_A -1"),
    (dict(n_rho=0), "argument n_rho: N_RHO 0"),
    (dict(sampling=3), "argument sampling: SAMPLING: '3' is not a sampling"),
    (dict(surface_model="flat"), "argument surface_model: SURFACE_MODEL: 'flat' is not a surface model"),
    (dict(ms_seed=-5), "argument ms_seed: MS_SEED: '-5' is not a RANMAR seed (0 to 900000000)"),
    (dict(seed=2147483563), "argument seed: ISEED: '2147483563' starts RANLUX from an all-zero state"),
    (dict(events=-1), "argument events: EVENTS -1"),
    (dict(events=1.5), "argument events: 1.5 is not an integer"),
    (dict(cs_rc="x"), "argument cs_rc: 'x' is not a number"),
    (dict(depth=float("nan")), "argument depth: DEPTH nan is not a finite number"),
    (dict(output="x" * 80), "argument output: " + "x" * 80 + " is too long"),
]


@pytest.mark.parametrize("keywords,message", BAD, ids=[next(iter(k)) for k, _ in BAD])
def test_bad_values_raise_the_runs_message(keywords, message):
    keywords = {"depth": 377.36, **keywords}
    with pytest.raises(ValueError) as e:
        lodex.Site(**keywords)
    assert message in str(e.value)


def test_unknown_keyword_is_a_type_error():
    with pytest.raises(TypeError, match="no command-file keyword is called 'evnts'"):
        lodex.Site(depth_mwe=1000, evnts=10)


def test_command_file_round_trip(tmp_path):
    site = lodex.Site(depth_mwe=3000, cs_gamma=2.73, events=100, seed=5, ms_seed=6, output="a b.hbook",
                      slant_map="maps/site.map")
    path = tmp_path / "lodex.cmd"
    path.write_text(site.command_file(tmp_path))
    back = lodex.Site.from_command_file(path)
    assert back == site
    assert back.command_file(tmp_path) == site.command_file(tmp_path)
    assert "SLANT_MAP" in site.command_file() and "maps/site.map" in site.command_file()
    assert back.depth_mwe == site.depth_mwe
    # A hand-written file: its values, whatever its comments and spelling.
    rock = "N_Z 11\nN_A 22\nN_LAMBDA 26.54\n"
    path.write_text("* a comment\nDEPTH 1000\nN_RHO 2.65\nEVENTS 7 events\nCS_A0.5\nOUTPUT 'x/y.hbook'\n" + rock +
                    "END\nEVENTS 9\n")
    hand = lodex.Site.from_command_file(path)
    assert hand.values == {"CS_A": "0.5", "N_RHO": "2.65", "N_A": "22.0", "N_Z": "11.0", "N_LAMBDA": "26.54",
                           "DEPTH": "1000.0", "EVENTS": "7", "OUTPUT": "'x/y.hbook'"}
    # Without its rock the file is refused as the run refuses it.
    path.write_text("DEPTH 1000\nN_RHO 2.65\nEVENTS 7\n")
    with pytest.raises(ValueError, match=r"argument n_z \(not set\): N_Z 0: the mean atomic number"):
        lodex.Site.from_command_file(path)


def test_tables_of_another_rock_are_refused(cache, tmp_path):
    # A folder of tables made for another rock: refused as the run refuses it.
    other = lodex.Rock(elements=[(8, 16, 0.5), (14, 28.09, 0.5)], density=2.3)
    folder = other.tables(tmp_path / "other")
    site = lodex.Site(depth_mwe=1000, events=10, tables=folder)
    with pytest.raises(ValueError, match="lodex_cosmic: the physics tables in this folder were made for another rock"):
        site.run(output=tmp_path / "r" / "run.hbook")
    # A command file of another rock gets the tables lodex_tables makes from it.
    (tmp_path / "own.cmd").write_text("N_Z 10.3\nN_A 20.8\nN_RHO 2.7\nN_LAMBDA 28.27\nDEPTH 370\nMODEL 0\nCS_A 1\n"
                                      "CS_GAMMA 2.7\nEVENTS 100\nISEED 4\n")
    own = lodex.Site.from_command_file(tmp_path / "own.cmd")
    assert own.rock != lodex.Rock.standard()
    assert own.run().status == "complete"
    # The rock's own values take its own tables.
    run = lodex.Site(rock=other, depth_mwe=1000, events=200, seed=3).run()
    assert run.summary["parameters"]["N_RHO"] == pytest.approx(2.3)


INTERRUPTED = textwrap.dedent("""
    import sys, lodex
    lodex.set_table_cache({cache!r})
    site = lodex.Site(depth_mwe=1000, sampling=0, events=2000000, seed=21, ms_seed=22)
    print("running", flush=True)
    run = site.run(output={output!r}, progress=False)
    print("after the run:", run.status, run.events, flush=True)
    import time
    time.sleep(0.5)
    print("the interpreter goes on", flush=True)
""")


def test_ctrl_c_stops_the_run_and_not_the_interpreter(cache, tmp_path):
    output = str(tmp_path / "run.hbook")
    # The second SIGINT comes while the run closes its files, raised by the
    # run itself at that step.
    env = dict(os.environ, LODEX_SIGNAL_AT=f"run-end:{int(signal.SIGINT)}")
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPTED.format(cache=cache, output=output)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    assert proc.stdout.readline().strip() == "running"
    time.sleep(2.0)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert "after the run: interrupted" in out and "the interpreter goes on" in out
    assert "second signal" in err
    run = lodex.open_run(output)
    assert run.status == "interrupted" and 0 < run.events < 2000000
    assert len(run.muons) == run.rows


def test_jobs_are_a_lodex_batch_merge(cache, tmp_path):
    site = lodex.Site(depth_mwe=1000, events=3001, seed=31)
    run = site.run(output=tmp_path / "py" / "run.hbook", jobs=2)
    # lodex_batch of the same site, events and seed, run and merged.
    folder = tmp_path / "site"
    folder.mkdir()
    (folder / "lodex.cmd").write_text(site.command_file(output="run.hbook"))
    for table in lodex._site.TABLE_FILES:
        os.symlink(os.path.join(site.rock.tables(), table), folder / table)
    bin_dir = os.path.join(os.environ["LODEX_BUILD_DIR"], "bin")
    batch = [sys.executable, os.path.join(bin_dir, "lodex_batch")]
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    subprocess.run(batch + ["prepare", str(folder / "lodex.cmd"), "--jobs", "2", "--events", "3001", "--seed", "31",
                            str(tmp_path / "batch")], check=True, capture_output=True, env=env)
    subprocess.run(batch + ["run", str(tmp_path / "batch")], check=True, capture_output=True, env=env)
    subprocess.run(batch + ["merge", str(tmp_path / "batch")], check=True, capture_output=True, env=env)
    merged = lodex.open_run(str(tmp_path / "batch" / "merged.hbook"))
    assert run.events == merged.events == 3001
    assert run.seeds == merged.seeds
    assert tuple(run.flux.horizontal) == tuple(merged.flux.horizontal)
    assert tuple(run.mean_energy) == tuple(merged.mean_energy)
    np.testing.assert_array_equal(run.muons, merged.muons)


def test_other_threads_go_on_while_a_run_runs(cache, tmp_path):
    # The run holds no lock of the interpreter: a thread counts meanwhile.
    import threading
    count, done = [0], threading.Event()

    def counter():
        while not done.is_set():
            count[0] += 1

    site = lodex.Site(depth_mwe=1000, sampling=0, events=60000, seed=51, ms_seed=52)
    thread = threading.Thread(target=counter)
    thread.start()
    try:
        before = count[0]
        site.run(output=tmp_path / "run.hbook")
        during = count[0] - before
    finally:
        done.set()
        thread.join()
    assert during > 10000


PROGRESS = textwrap.dedent("""
    import lodex, lodex._progress
    lodex._progress.SHOW_AFTER = 0.0
    lodex.set_table_cache({cache!r})
    lodex.Site(depth_mwe=1000, sampling=0, events=60000, seed=61).run(output={output!r}, progress=True)
""")


def test_the_progress_bar_goes_to_the_terminal_s_standard_error(cache, tmp_path):
    done = subprocess.run([sys.executable, "-c", PROGRESS.format(cache=cache, output=str(tmp_path / "r.hbook"))],
                          capture_output=True, text=True, check=True)
    bars = [line for line in done.stderr.replace("\r", "\n").splitlines() if line.startswith("lodex_cosmic [")]
    assert bars and bars[-1].startswith("lodex_cosmic [" + "#" * 30 + "] 60000 of 60000 events (100 %)")
    # The run's own lines follow the bar; its standard output stays out.
    assert "seeds: ISEED 61" in done.stderr and "PROCESSED" not in done.stdout
