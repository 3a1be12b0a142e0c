#!/usr/bin/env python3
"""Stand-in for lodex_cosmic in the tests of lodex_batch's bookkeeping.

Reads EVENTS, ISEED and OUTPUT from lodex.cmd like the real program, writes a
small file as its ntuple and the run summary OUTPUT.json, and prints progress
lines.  FAKE_COSMIC_MODE chooses a behaviour:
  ok            finish at once (default)
  slow          take FAKE_COSMIC_SECONDS (default 2) per job; SIGINT or
                SIGTERM leaves an "interrupted" summary and exit status 130
  fail:SEED     the job with that seed exits 1 with a message and no summary
  nosummary     exit 0 without writing a summary
FAKE_COSMIC_LOG, when set, names a file that gets one line "start SEED PID"
and one "end SEED PID" per run (to count runs and overlaps).
"""
import json
import os
import signal
import sys
import time

values = {}
for line in open("lodex.cmd"):
    for key in ("EVENTS", "ISEED", "OUTPUT"):
        if line.startswith(key):
            values[key] = line[len(key):].strip().strip("'")
events, seed, output = int(values["EVENTS"]), int(values["ISEED"]), values["OUTPUT"]
mode = os.environ.get("FAKE_COSMIC_MODE", "ok")
log = os.environ.get("FAKE_COSMIC_LOG")


def note(what):
    if log:
        with open(log, "a") as f:
            f.write(f"{what} {seed} {os.getpid()}\n")


def summary(status, processed):
    with open(output + ".json", "w") as f:
        json.dump({"status": status, "status_detail": f"{processed} events",
                   "events": {"requested": events, "processed": processed},
                   "rows": processed // 2, "seed": seed}, f)


done = 0


def stop(signum, _frame):
    summary("interrupted", done)
    note("end")
    sys.exit(130)


signal.signal(signal.SIGINT, stop)
signal.signal(signal.SIGTERM, stop)
note("start")
if mode == f"fail:{seed}":
    print("lodex_cosmic: cannot read lodex-eloss-zel.dat", file=sys.stderr)
    note("end")
    sys.exit(1)
seconds = float(os.environ.get("FAKE_COSMIC_SECONDS", "2")) if mode == "slow" else 0.0
steps = 20
for k in range(steps):
    if seconds:
        time.sleep(seconds / steps)
    done = events * (k + 1) // steps
    print(f" PROCESSED  {done} EVENTS.", flush=True)
with open(output, "w") as f:
    f.write(f"ntuple of {events} events, seed {seed}\n")
if mode != "nosummary":
    summary("complete", events)
note("end")
