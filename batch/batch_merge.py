"""The merge of a batch's complete jobs with lodex_merge."""

import json
import os
import shutil
import signal
import subprocess
import sys

from batch_manifest import (BatchError, MERGED, MERGE_LOCK, MERGE_STAGING, SITE_FILES, TABLES_DIR, job_dir,
                            load_manifest, program, read_json, write_whole)
from batch_jobs import batch_states, hold_lock


# ---------------------------------------------------------------- merge

def merge_files(summary_path):
    """The files of a merge: its ntuple, the numbered files its summary lists
    (in the merge's folder) and the summary itself, last."""
    ntuple = summary_path[:-len(".json")]
    files = [ntuple]
    try:
        listed = read_json(summary_path).get("ntuple_files") or []
    except (OSError, ValueError, AttributeError):
        listed = []
    for f in listed:
        path = os.path.join(os.path.dirname(ntuple), os.path.basename(f))
        if path not in files:
            files.append(path)
    return files + [summary_path]


def replace_merge(new_summary, merged, out):
    """Moves a complete new merge (its ntuple files and summary, beside
    new_summary) over the earlier merge of the batch, with the signals that
    stop a program held meanwhile: the earlier summary goes first and the new
    one comes last, so no summary ever describes the other merge's rows."""
    old = merge_files(merged + ".json") if os.path.exists(merged + ".json") else [merged]
    new = merge_files(new_summary)
    held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT}
    if any(os.path.exists(p) for p in old):
        print(f"lodex_batch: replacing the earlier merge {merged}", file=out)
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        for path in [merged + ".json"] + [p for p in old if p != merged + ".json"]:
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
        for path in new:
            os.replace(path, os.path.join(os.path.dirname(merged), os.path.basename(path)))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def merge(batch_dir, allow_partial, programs, task_states, out=sys.stdout):
    manifest = load_manifest(batch_dir)
    merged = os.path.join(batch_dir, MERGED)
    staging = os.path.join(batch_dir, MERGE_STAGING)
    with hold_lock(os.path.join(batch_dir, MERGE_LOCK), "merge"):
        shutil.rmtree(staging, ignore_errors=True)  # what a merge killed earlier left
        states = batch_states(batch_dir, manifest, task_states(batch_dir))
        complete = [j for j, s in states if s.state == "complete"]
        missing = [(j, s) for j, s in states if s.state != "complete"]
        for job, s in missing:
            print(f"lodex_batch: {job['name']} {s.state}" + (f": {s.detail}" if s.detail else "")
                  + (" (left out of the merge)" if allow_partial else ""), file=out)
        if missing and not allow_partial:
            raise BatchError(f"{len(missing)} of {len(states)} jobs are not complete; not merged "
                             "(--allow-partial merges the complete ones only)")
        if not complete:
            raise BatchError("no job is complete; nothing to merge")
        tool = program(programs, "lodex_merge")
        # The new merge is made aside and replaces the earlier one only when
        # it is complete: the earlier one may hold the only intact copy of a
        # job's rows.
        os.mkdir(staging)
        try:
            return _merge_into(staging, merged, batch_dir, manifest, states, complete, missing, tool, out)
        finally:
            shutil.rmtree(staging, ignore_errors=True)


def _merge_into(staging, merged, batch_dir, manifest, states, complete, missing, tool, out):
    new = os.path.join(staging, MERGED)
    kept = f"; the earlier merge {merged} is kept" if os.path.exists(merged) else ""
    inputs = [os.path.join(job_dir(batch_dir, j), manifest["output"]) for j in complete]
    result = subprocess.run([tool, "--output", new] + inputs, capture_output=True, text=True)
    if result.stdout:
        out.write(result.stdout.replace(new, merged))
    if result.returncode == 0 and result.stderr:  # its notes and warnings
        out.write(result.stderr.replace(new, merged))
    if result.returncode != 0:
        raise BatchError(f"lodex_merge failed (status {result.returncode}): {result.stderr.strip()}{kept}")
    events = sum(j["events"] for j in complete)
    try:
        summary = read_json(new + ".json")
        held = int(summary["events"]["processed"])
        rows = summary.get("rows")
        files = summary.get("ntuple_files") or []
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise BatchError(f"{merged}.json: unreadable merged summary: {e}{kept}") from None
    if held != events:
        raise BatchError(f"{merged}.json says {held} events; the {len(complete)} jobs hold {events}{kept}")
    # The files are named as they will be once moved into the batch folder.
    files = [os.path.join(batch_dir, os.path.basename(f)) for f in files]
    if files:
        summary["ntuple_files"] = files
    if isinstance(summary.get("parameters"), dict):
        summary["parameters"]["OUTPUT"] = merged
        # The site files the jobs read, by their copies in tables/ (relative
        # to the merge's folder, as a run's are to its own): lodex_report
        # finds the map there, and the checksums the jobs recorded stay.
        for key, name in SITE_FILES:
            if summary["parameters"].get(key):
                summary["parameters"][key] = os.path.join(TABLES_DIR, name)
    # The merged summary says which part of the batch it holds.
    summary["batch"] = {
        "folder": os.path.abspath(batch_dir),
        "jobs": len(states),
        "events": manifest["events"],
        "merged_jobs": [j["name"] for j in complete],
        "left_out": [{"job": j["name"], "state": s.state, "detail": s.detail} for j, s in missing],
    }
    write_whole(new + ".json", json.dumps(summary, indent=2) + "\n")
    replace_merge(new + ".json", merged, out)
    print(f"lodex_batch: {merged}: {len(complete)} of {len(states)} jobs, {held} events"
          + (f" of the batch's {manifest['events']}" if missing else "")
          + (f", {rows} rows" if rows is not None else ""), file=out)
    if files:
        print(f"lodex_batch: the rows are split over {len(files)} ntuple files (RZ quota): "
              + " ".join(files), file=out)
    return 0
