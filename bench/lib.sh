# shellcheck shell=bash
# Sourced by the benchmarks' run scripts: clean-up on every exit, a scratch folder in
# tmpfs, and the side-by-side timing of ours against a reference tool.
#
# How a benchmark measures: it runs both sides in pairs, and the side that goes first
# alternates from pair to pair, so that warm caches, the CPU's clock and a neighbour's load
# favour neither. Its result is the median over the pairs of each pair's ratio (the
# reference's time over ours, so that > 1 means ours is faster), shown with its min and
# max, then the closing line
#   NAME: ours=<value><unit> reference=<value><unit> ratio=<median ratio>
# where ours and reference are the medians of each side's own figures.
#
# The functions' locals are named b_*: bash scopes variables dynamically, and the run
# script's functions called from here must not find their globals shadowed.

bench_min_pairs=5

# Commands run on exit, last registered first: a server stops before its folder goes.
bench_exit_cmds=()
bench_at_exit() { bench_exit_cmds=("$1" "${bench_exit_cmds[@]}"); }
bench_on_exit() {
  local b_cmd
  for b_cmd in "${bench_exit_cmds[@]}"; do eval "$b_cmd" || true; done
}
trap bench_on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# bench_fail NAME MESSAGE...
bench_fail() {
  local b_name="$1"
  shift
  echo "$b_name: $*" >&2
  exit 1
}

# bench_scratch NAME MIB: makes a folder in tmpfs with room for MIB MiB of files, removed
# on exit, and leaves its path in bench_work. A benchmark's files live in memory so that no
# disk sets its pace; tmpfs pages are memory, so the machine must have them free as well.
bench_scratch() {
  local b_name="$1" b_need="$2" b_root b_avail b_mem
  b_mem=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  # Keep 1 GiB of memory for everything else on the machine.
  ((b_mem >= b_need + 1024)) ||
    bench_fail "$b_name" "needs ${b_need} MiB of free memory for its files in tmpfs (and 1 GiB to spare), has ${b_mem} MiB"
  for b_root in /dev/shm "${XDG_RUNTIME_DIR:-}"; do
    [ -n "$b_root" ] && [ -d "$b_root" ] && [ -w "$b_root" ] || continue
    [ "$(stat -f -c %T "$b_root")" = tmpfs ] || continue
    b_avail=$(df -P -m "$b_root" | awk 'NR == 2 { print $4 }')
    ((b_avail >= b_need)) || continue
    bench_work="$(mktemp -d "$b_root/zenla-$b_name-bench.XXXXXX")"
    bench_at_exit "rm -rf '$bench_work'"
    return 0
  done
  bench_fail "$b_name" "no tmpfs with ${b_need} MiB free (tried /dev/shm and \$XDG_RUNTIME_DIR)"
}

# bench_check_pairs NAME PAIRS: fails unless PAIRS is enough for a median with a spread.
bench_check_pairs() {
  if ! [[ "$2" =~ ^[0-9]+$ ]] || (($2 < bench_min_pairs)); then
    bench_fail "$1" "needs at least $bench_min_pairs pairs, was given '$2'"
  fi
}

# bench_pairs NAME REFERENCE_LABEL PAIRS OURS REFERENCE [AFTER]: times OURS and REFERENCE
# once per pair, ours first in odd pairs and the reference first in even ones, and prints
# the machine's load and each pair. AFTER, when given, runs after each pair outside the
# timing (to check and remove the outputs) and gets the pair's number. All three are shell functions of the run script;
# OURS and REFERENCE run one command each, whose status is theirs (errexit is off inside
# them here). The times, in microseconds, stay in bench_ours_us and bench_ref_us for
# bench_report. The clock is bash's own, so that reading it starts no process.
bench_pairs() {
  local b_name="$1" b_label="$2" b_pairs="$3" b_ours="$4" b_ref="$5" b_after="${6:-}"
  local b_i b_side b_start b_first b_order
  bench_check_pairs "$b_name" "$b_pairs"
  bench_ours_us=()
  bench_ref_us=()
  bench_load "$b_name" "before the pairs"
  for ((b_i = 1; b_i <= b_pairs; b_i++)); do
    if ((b_i % 2)); then b_order=(ours ref) b_first=ours; else b_order=(ref ours) b_first="$b_label"; fi
    for b_side in "${b_order[@]}"; do
      b_start=${EPOCHREALTIME//[!0-9]/}
      if [ "$b_side" = ours ]; then
        "$b_ours" || bench_fail "$b_name" "ours failed in pair $b_i"
        bench_ours_us+=($((${EPOCHREALTIME//[!0-9]/} - b_start)))
      else
        "$b_ref" || bench_fail "$b_name" "$b_label failed in pair $b_i"
        bench_ref_us+=($((${EPOCHREALTIME//[!0-9]/} - b_start)))
      fi
    done
    [ -z "$b_after" ] || "$b_after" "$b_i"
    awk -v n="$b_name" -v i="$b_i" -v f="$b_first" -v l="$b_label" -v o="${bench_ours_us[-1]}" \
      -v r="${bench_ref_us[-1]}" \
      'BEGIN { printf "%s: pair %d (%s first): ours %.0f ms, %s %.0f ms, ratio %.3f\n", n, i, f, o / 1e3, l, r / 1e3, r / o }'
  done
}

# bench_load NAME WHEN: the machine's load, which says how far to trust the figures.
bench_load() {
  echo "$1: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores $2"
}

# bench_report NAME [MIB]: the load, the spread and the closing line of the pairs
# bench_pairs timed.
# With MIB (the amount each run moves), the figures are rates in MiB/s; without, times in ms.
bench_report() {
  local b_name="$1" b_mib="${2:-}"
  bench_load "$b_name" "at the end"
  paste <(printf '%s\n' "${bench_ours_us[@]}") <(printf '%s\n' "${bench_ref_us[@]}") |
    awk -v name="$b_name" -v mib="$b_mib" '
      function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++)
          for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      {
        n++
        ratio[n] = $2 / $1
        if (mib != "") { ours[n] = mib / ($1 / 1e6); ref[n] = mib / ($2 / 1e6) }
        else { ours[n] = $1 / 1e3; ref[n] = $2 / 1e3 }
      }
      END {
        m = median(ratio, n) # sorts ratio in place: its first and last are the min and max
        printf "%s: ratio over %d pairs: median %.3f, min %.3f, max %.3f\n", name, n, m, ratio[1], ratio[n]
        unit = mib != "" ? "MiB/s" : "ms"
        printf "%s: ours=%.1f%s reference=%.1f%s ratio=%.3f\n", name, median(ours, n), unit, median(ref, n), unit, m
      }'
}
