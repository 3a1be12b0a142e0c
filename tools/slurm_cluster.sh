#!/usr/bin/env bash
# A throw-away single-node Slurm cluster on this machine, for tests.
#
#   tools/slurm_cluster.sh start DIR   starts munged, slurmctld and slurmd with
#                                      everything (key, configuration, state,
#                                      spool, logs, pid files) under DIR, and
#                                      waits until the node takes jobs
#   tools/slurm_cluster.sh stop DIR    stops the three daemons by their pid
#                                      files in DIR
#   tools/slurm_cluster.sh env DIR     prints the SLURM_CONF line the client
#                                      commands (sbatch, squeue) need
#
# Needs root (the daemons run as root) and the Debian packages slurm-wlm and
# munge.  The node is this host (hostname -s) at 127.0.0.1; the controller
# and node ports are picked free at start, so clusters of several test runs
# do not meet.  Nothing outside DIR is written.
set -euo pipefail

usage() { echo "usage: $0 start|stop|env DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2

pid_files=(slurmd.pid slurmctld.pid munge/munged.pid)

stop_cluster() {
  local f pid n
  for f in "${pid_files[@]}"; do
    [ -s "$dir/$f" ] || continue
    pid=$(cat "$dir/$f")
    if kill "$pid" 2>/dev/null; then
      for n in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      if kill -0 "$pid" 2>/dev/null; then
        echo "slurm_cluster: $f: pid $pid still alive after 10 s; killing it" >&2
        kill -9 "$pid" 2>/dev/null || true
      fi
    fi
    rm -f "$dir/$f"
  done
}

# A TCP port nobody listens on, from the ephemeral range.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

start_cluster() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "slurm_cluster: the daemons must run as root" >&2
    exit 1
  fi
  local tool
  for tool in munged slurmctld slurmd sbatch squeue sinfo; do
    command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin"
    command -v "$tool" >/dev/null || { echo "slurm_cluster: $tool not found (Debian packages slurm-wlm and munge)" >&2; exit 1; }
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
  chmod 700 "$dir/munge"

  # munge: a key of our own and a socket inside DIR.
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  munged --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
         --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
         --seed-file="$dir/munge/munged.seed" --force

  local host cpus mem ctld_port slurmd_port
  host=$(hostname -s)
  cpus=$(nproc)
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
  cat > "$dir/slurm.conf" <<EOF
# Single-node test cluster; written by tools/slurm_cluster.sh.
ClusterName=lodextest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=batch Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -f "$dir/slurm.conf" -i
  slurmd -f "$dir/slurm.conf"

  # Ready when the node is idle (it may pass through unknown/down first).
  local n state
  for n in $(seq 1 300); do
    state=$(sinfo -h -N -o '%T' 2>/dev/null | head -n 1 || true)
    case "$state" in
      idle*|mixed*|allocated*) echo "slurm_cluster: node $host $state (SLURM_CONF=$dir/slurm.conf)"; return 0 ;;
    esac
    sleep 0.1
  done
  echo "slurm_cluster: the node did not come up in 30 s (state '${state:-none}'); logs in $dir" >&2
  stop_cluster
  exit 1
}

case "$action" in
  start) start_cluster ;;
  stop) stop_cluster ;;
  env) echo "SLURM_CONF=$(cd "$dir" && pwd)/slurm.conf" ;;
  *) usage ;;
esac
