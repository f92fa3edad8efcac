# shellcheck shell=bash
# Sourced by the CPU benchmarks: reading a process's CPU time, and the
# arithmetic of their figures.

ticks_per_second=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks (fields 14 and 15, counted
# after the command name, which may hold spaces).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}

now() { date +%s.%N; }

# percent TICKS SECONDS: percent of one core.
percent() { awk -v t="$1" -v s="$2" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
# ratio A B: A / B, or "-" when B is 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# sum A B.
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
# within VALUE LIMIT: whether VALUE <= LIMIT.
within() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v != "-" && v <= l) }'; }
# at_least VALUE LIMIT: whether VALUE >= LIMIT.
at_least() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v != "-" && v >= l) }'; }
