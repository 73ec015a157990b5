#!/bin/bash
# Measures the headless logger where users run it: the simulated machine on a pseudo-terminal at a
# given rate, the logger logging it with the settings' defaults, for a given time. Prints the
# logger's share of one core (from /proc/<pid>/stat) and its threads' wake-ups per record and per
# second (voluntary and involuntary context switches of every thread), then the same for each
# thread by its name (its time on a processor from /proc/<pid>/task/<tid>/schedstat).
# Usage: measure-headless.sh BUILD_DIR [RATE] [SECONDS] [LOGGER OPTIONS...]
# (e.g. --mqtt mqtt://127.0.0.1:1883 with a broker of one's own). SIM_OPTIONS go to the simulated
# machine: SIM_OPTIONS="--script FILE" with a line or two measures the logger connected and idle.
set -euo pipefail
build=$(realpath "${1:?build directory}")
rate=${2:-183}
seconds=${3:-60}
shift $(( $# < 3 ? $# : 3 ))
work=$(mktemp -d)
trap 'kill "${logger:-}" "${sim:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/pourvex-machine-sim" ${SIM_OPTIONS:-} --rate "$rate" --link "$work/machine.tty" >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 50); do [ -e "$work/machine.tty" ] && break; sleep 0.1; done
mkdir -p "$work/logs"
QT_QPA_PLATFORM=offscreen "$build/pourvex-datalogger" --workdir "$work" --headless --port "$work/machine.tty" \
    --output-dir "$work/logs" "$@" 2>"$work/logger.err" &
logger=$!
sleep 3 # connected, past the start

ticks() { awk '{print $14 + $15}' "/proc/$logger/stat"; }
switches() {
    cat /proc/"$logger"/task/*/status | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}'
}
rows() { { cat "$work"/logs/*.csv 2>/dev/null || true; } | wc -l; }
# One line per thread: id, name, nanoseconds on a processor, context switches.
threads() {
    for task in /proc/"$logger"/task/*; do
        printf '%s %s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" "$(cut -d' ' -f1 "$task/schedstat")" \
            "$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}' "$task/status")"
    done | sort
}
hz=$(getconf CLK_TCK)
threads >"$work/threads0"
t0=$(ticks); s0=$(switches); r0=$(rows)
sleep "$seconds"
t1=$(ticks); s1=$(switches); r1=$(rows)
threads >"$work/threads1"
records=$((r1 - r0))
awk -v t=$((t1 - t0)) -v hz="$hz" -v s=$((s1 - s0)) -v r="$records" -v secs="$seconds" 'BEGIN {
    printf "records %d (%.1f/s), CPU %.2f %% of a core, wake-ups %.2f per record, %.1f per second\n",
        r, r / secs, 100 * t / hz / secs, (r > 0 ? s / r : 0), s / secs }'
join "$work/threads0" "$work/threads1" | awk -v r="$records" -v secs="$seconds" '{
    printf "  thread %-16s CPU %.3f %% of a core, wake-ups %.2f per record, %.1f per second\n",
        $2, ($6 - $3) / 1e7 / secs, (r > 0 ? ($7 - $4) / r : 0), ($7 - $4) / secs }'
