#!/usr/bin/env bash
# tools/sweep.sbatch as a real Slurm job array: a single-node Slurm (slurmctld, slurmd and munged
# started here, in a scratch directory, on free loopback ports) runs the dipole family with a faulty
# row, and the CSV gathered afterwards must be the one the GNU parallel path writes for that table.
# Needs root (the daemons) and the packages slurm-wlm and munge; exits 77 (skipped) without them.
# Usage: sweep_slurm_test.sh WIRAX SOURCE_DIR
set -u
wirax=$(readlink -f "$1") source=$(readlink -f "$2")
family=$source/examples/dipole-family
if [ "$(id -u)" -ne 0 ] || ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
    echo "skipped: needs root and the packages slurm-wlm and munge (tools/ensure-packages.sh)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wirax-slurm-test-XXXXXX")
chmod 755 "$work"  # munged's socket must be reachable
stop_daemons() {
    local pidfile pids=()
    for pidfile in "$work"/slurmd.pid "$work"/slurmctld.pid "$work"/munged.pid; do
        [ -f "$pidfile" ] && pids+=("$(cat "$pidfile")")
    done
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
    # Wait until all have ended (a zombie has ended too).
    local pid alive
    for _ in $(seq 50); do
        alive=0
        for pid in "${pids[@]}"; do
            [ -r "/proc/$pid/stat" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && alive=1
        done
        [ $alive = 1 ] || break
        sleep 0.1
    done
    rm -rf "$work"
}
trap stop_daemons EXIT
give_up() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do echo "--- $log"; tail -n 20 "$log"; done
    exit 1
}

# Two loopback ports that nothing listens on.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))

host=$(hostname -s)
mkdir -p "$work/state" "$work/spool"
mungekey --create --keyfile="$work/munge.key" || give_up "mungekey"
munged --force --key-file="$work/munge.key" --socket="$work/munge.sock" --pid-file="$work/munged.pid" \
    --log-file="$work/munged.log" --seed-file="$work/munged.seed" || give_up "munged did not start"
cat >"$work/slurm.conf" <<EOF
ClusterName=wiraxtest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=wiraxtest Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
started=$SECONDS
slurmctld || give_up "slurmctld did not start"
slurmd || give_up "slurmd did not start"
until [ "$(sinfo -h -o %t 2>/dev/null)" = idle ]; do
    [ $((SECONDS - started)) -lt 60 ] || give_up "the node was not idle within a minute"
    sleep 0.2
done
echo "single-node Slurm up in $((SECONDS - started)) s"

printf 'half_length,radius\n5.125,0.002\n5.125,0\n5.0,0.002\n5.0,0.001\n' >"$work/table.csv"
"$source/tools/sweep" prepare --wirax "$wirax" "$family/template" "$work/table.csv" "$work/array" ||
    give_up "prepare"
job=$(cd "$work" && sbatch --parsable --array=1-4 --cpus-per-task=1 --output="$work/task-%a.out" \
    "$source/tools/sweep.sbatch" "$work/array") || give_up "sbatch"
submitted=$SECONDS
while squeue -h -j "$job" 2>/dev/null | grep -q .; do
    [ $((SECONDS - submitted)) -lt 120 ] || give_up "the job array did not end within two minutes"
    sleep 0.2
done
# Slurm lists the failed run as the one failed task.
states=$(scontrol -o show job "$job" | grep -o 'ArrayTaskId=[0-9]* .*JobState=[A-Z]*' |
    sed 's/ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z]*\)/\1:\2/' | sort | tr '\n' ' ')
[ "$states" = "1:COMPLETED 2:FAILED 3:COMPLETED 4:COMPLETED " ] || give_up "task states: $states"
for task in 1 2 3 4; do
    [ -f "$work/task-$task.out" ] || give_up "no Slurm output of array task $task: it did not run under Slurm"
done
"$source/tools/sweep" gather "$work/array" && give_up "gather exited 0 although row 2 failed"

"$source/tools/sweep" --wirax "$wirax" "$family/template" "$work/table.csv" "$work/parallel" >/dev/null
diff "$work/parallel/results.csv" "$work/array/results.csv" ||
    give_up "the job array's CSV differs from the GNU parallel one"
grep -q '^2,runs/0002,5.125,0,1,,,"' "$work/array/results.csv" || give_up "row 2 is not listed as failed"
[ "$(grep -c ',0,,"F=' "$work/array/results.csv")" = 3 ] || give_up "the three good rows are not all listed"
echo "sweep on Slurm: all checks passed"
