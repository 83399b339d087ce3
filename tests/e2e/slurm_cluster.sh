# A one-node Slurm for a test, all in a temporary folder: munged, slurmctld
# and slurmd for this host, started by slurm_start and stopped by slurm_stop
# (by their process ids), which the caller's EXIT trap runs whatever the end.
# Sourced by a test; it runs as root. After slurm_start, SLURM_CONF names the
# configuration for the clients (sbatch, sinfo).
#
#   slurm_start DIR   gives 0 with the node idle, or 1 with the reason in
#                     slurm_why (a daemon that cannot start in this machine)
#   slurm_stop        stops what slurm_start started

slurm_pids=()
slurm_why=

# A TCP port that nothing listens on now: one the kernel hands out, or
# without python3 one at random among those no listener in /proc/net/tcp
# holds.
slurm_free_port() {
  if command -v python3 >/dev/null; then
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
    return
  fi
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
  done
  echo "$port"
}

slurm_stop() {
  local pid
  for pid in "${slurm_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${slurm_pids[@]}"; do
    # A daemon that does not end within 10 s of SIGTERM is killed.
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  slurm_pids=()
}

# Waits up to $2 tenths of a second for the command $1 to succeed, by the
# clock: a try that itself takes long (sinfo waiting for a controller that
# is not there) counts with its time.
slurm_wait_for() {
  local end=$((SECONDS + ($2 + 9) / 10))
  while ((SECONDS < end)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

slurm_start() {
  local dir=$1 host
  # The daemons run as root (SlurmUser and SlurmdUser below): a normal user
  # cannot start them.
  if [[ $(id -u) != 0 ]]; then
    slurm_why="its daemons run as root, and this is the user $(id -un)"
    return 1
  fi
  host=$(hostname -s)
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
  chmod 700 "$dir/munge"
  head -c 1024 /dev/urandom >"$dir/munge/key"
  chmod 400 "$dir/munge/key"
  local sock=$dir/munge/socket
  munged --foreground --force --socket="$sock" --key-file="$dir/munge/key" \
    --pid-file="$dir/munge/pid" --log-file="$dir/munge/log" --seed-file="$dir/munge/seed" \
    >"$dir/munge/out" 2>&1 &
  slurm_pids+=($!)
  if ! slurm_wait_for "[[ -S '$sock' ]]" 100; then
    slurm_why="munged did not start: $(tail -n 3 "$dir/munge/log" "$dir/munge/out" 2>/dev/null)"
    return 1
  fi
  cat >"$dir/slurm.conf" <<CONF
ClusterName=vellimore-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(slurm_free_port)
SlurmdPort=$(slurm_free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$sock
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -D -i -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  slurmd -D -f "$SLURM_CONF" -N "$host" >"$dir/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  if ! slurm_wait_for "[[ \$(timeout 5 sinfo -h -o %t 2>/dev/null) == idle ]]" 300; then
    slurm_why="the node did not become idle: sinfo says '$(sinfo -h -o %t 2>&1)'; "
    slurm_why+=$(tail -n 5 "$dir/slurmctld.log" "$dir/slurmd.log" "$dir/slurmctld.out" \
      "$dir/slurmd.out" 2>/dev/null)
    return 1
  fi
  return 0
}
