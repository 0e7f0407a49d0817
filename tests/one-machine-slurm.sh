# A SLURM cluster of one node on this machine, in a scratch folder: sourced by
# tests/workflow-slurm.sh and bench/workflow-slurm.sh.
#
#   slurm_missing             prints why no cluster can start here (nothing when one can)
#   slurm_start FOLDER CPUS   writes FOLDER/slurm.conf, starts munged, slurmctld and
#                             slurmd, exports SLURM_CONF and waits until the node is idle
#   slurm_stop                cancels every job, stops the daemons, and fails, naming
#                             them, if any process of the cluster is left
#
# The daemons run as root in the foreground, children of the calling shell,
# each on its own socket, ports, state and logs under FOLDER: nothing in /etc
# or /run is read or written, and clusters of two test runs at once (two build
# folders, two checkouts) do not meet. Call slurm_stop from an EXIT trap; a
# shell killed without its traps (SIGKILL, a test runner's timeout) takes
# the daemons with it, through their parent-death signal.

slurm_commands=(munged munge slurmctld slurmd sbatch sinfo squeue scontrol scancel setpriv)

slurm_missing() {
  local missing=() command
  for command in "${slurm_commands[@]}"; do
    command -v "$command" > /dev/null || missing+=("$command")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "${missing[*]} missing (Debian: slurm-wlm, munge)"
  elif [ "$(id -u)" != 0 ]; then
    echo "the daemons of a one-machine SLURM (Debian: slurm-wlm, munge) need root"
  fi
}

# Free TCP ports on the loopback, as many as asked: the kernel picks them.
# Another program may take one before slurmctld binds it; slurm_start then
# fails, naming the daemon's log.
free_ports() {
  python3 -c 'import socket, sys
sockets = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in sockets: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))' "$1"
}

slurm_pids=()

slurm_start() {
  slurm_dir=$1
  local cpus=$2 ports host
  export SLURM_CONF=$slurm_dir/slurm.conf
  mkdir -p "$slurm_dir"/{munge,state,spool,log}
  chmod 700 "$slurm_dir/munge"
  head -c 1024 /dev/urandom > "$slurm_dir/munge/key"
  chmod 600 "$slurm_dir/munge/key"
  # --force: munged refuses to run as root otherwise, and to use a key
  # outside /etc/munge.
  setpriv --pdeathsig TERM munged --force --foreground --socket="$slurm_dir/munge/socket" --key-file="$slurm_dir/munge/key" \
    --pid-file="$slurm_dir/munge/pid" --seed-file="$slurm_dir/munge/seed" \
    --log-file="$slurm_dir/log/munged.log" > "$slurm_dir/log/munged.out" 2>&1 &
  slurm_pids+=($!)

  read -r -a ports <<< "$(free_ports 2)"
  host=$(uname -n)
  host=${host%%.*}
  # This machine has no cgroups (a container): processes are tracked by
  # their process group and no task plugin binds them. Nothing is accounted
  # (no slurmdbd): job states come from the controller, which keeps a job
  # MinJobAge seconds after it ends. KillWait: seconds from a killed job's
  # TERM to its KILL. config_overrides: the node has the CPUS given, not
  # those of the machine.
  cat > "$SLURM_CONF" <<EOF
ClusterName=packtool
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$slurm_dir/munge/socket
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/log/slurmctld.log
SlurmdLogFile=$slurm_dir/log/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=sched_min_interval=0
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
KillWait=10
NodeName=node1 NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus RealMemory=64000 State=UNKNOWN
PartitionName=main Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
  local i
  for ((i = 0; i < 50; i++)); do
    munge -n -S "$slurm_dir/munge/socket" > /dev/null 2>&1 && break
    sleep 0.1
  done
  setpriv --pdeathsig TERM slurmctld -D -f "$SLURM_CONF" > "$slurm_dir/log/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  setpriv --pdeathsig TERM slurmd -D -N node1 -f "$SLURM_CONF" > "$slurm_dir/log/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  for ((i = 0; i < 300; i++)); do
    [ "$(sinfo -h -n node1 -o %T 2> /dev/null)" = idle ] && return 0
    for pid in "${slurm_pids[@]}"; do
      kill -0 "$pid" 2> /dev/null || { echo "a SLURM daemon ended at start: see $slurm_dir/log" >&2; tail -n 5 "$slurm_dir"/log/*.out >&2; return 1; }
    done
    sleep 0.1
  done
  echo "the SLURM node is not idle after 30 s: see $slurm_dir/log" >&2
  return 1
}

# The processes whose environment names this cluster's configuration, but for
# the caller and its ancestors: the daemons, the job steps' slurmstepd (which
# slurmd starts away from this shell) and the jobs' processes.
cluster_processes() {
  env -u SLURM_CONF python3 -c 'import os, sys
marker = ("SLURM_CONF=" + sys.argv[1]).encode()
mine, pid = set(), os.getpid()
while pid > 1:
    mine.add(pid)
    with open(f"/proc/{pid}/stat") as stat:
        pid = int(stat.read().rsplit(")", 1)[1].split()[1])
for entry in os.listdir("/proc"):
    if not entry.isdigit() or int(entry) in mine:
        continue
    try:
        with open(f"/proc/{entry}/environ", "rb") as environ:
            if marker in environ.read().split(b"\0"):
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    print(entry, cmdline.read().replace(b"\0", b" ").decode(errors="replace"))
    except OSError:
        pass' "$SLURM_CONF"
}

slurm_stop() {
  [ -n "${slurm_dir:-}" ] || return 0
  local i pid left
  if [ ${#slurm_pids[@]} -gt 1 ]; then
    scancel --quiet --partition=main 2> /dev/null
    # Killed jobs end within KillWait.
    for ((i = 0; i < 150; i++)); do
      [ -z "$(squeue -h -o %i 2> /dev/null)" ] && break
      sleep 0.1
    done
  fi
  for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
    kill "${slurm_pids[i]}" 2> /dev/null
    wait "${slurm_pids[i]}" 2> /dev/null
  done
  slurm_pids=()
  left=$(cluster_processes)
  [ -z "$left" ] && return 0
  echo "processes of the SLURM cluster left after it was stopped (now killed):" >&2
  echo "$left" >&2
  for pid in $(cut -d ' ' -f 1 <<< "$left"); do kill -KILL "$pid" 2> /dev/null; done
  return 1
}
