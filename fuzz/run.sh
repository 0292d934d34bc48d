#!/usr/bin/env bash
# Runs the fuzz targets of a ZOR_FUZZ build for SECONDS each, up to JOBS at
# once, each pinned to a core of its own, and prints per target the
# executions, edges covered, features, run time and findings.
#   fuzz/run.sh BUILD_DIR SECONDS JOBS [TARGET...]
# The working corpus of a target is BUILD_DIR/corpus/<target> (new inputs go
# there), seeded from fuzz/corpus/<target> and fuzz/regressions/<target>;
# inputs that crash, leak, hang or exceed the memory limit are written to
# BUILD_DIR/findings/<target>/. fuzz/<target>.dict, when there, is the
# target's dictionary of tokens. FUZZ_FLAGS adds libFuzzer flags (e.g.
# -use_value_profile=1); FUZZ_FIRST_CPU is the first core used. Every run is appended to
# BUILD_DIR/fuzz-history.tsv; `fuzz/run.sh BUILD_DIR --totals` sums it.
set -euo pipefail

build=${1:?build folder}
if [[ "${2:-}" == "--totals" ]]; then
  [[ -f "$build/fuzz-history.tsv" ]] || { echo "no runs recorded"; exit 0; }
  awk -F'\t' '
    { runs[$2]++; secs[$2] += $3; execs[$2] += $4; if ($5 > cov[$2]) cov[$2] = $5;
      if ($6 > ft[$2]) ft[$2] = $6; found[$2] += $7 }
    END { printf "%-10s %5s %10s %14s %7s %8s %9s\n", "target", "runs", "seconds", "executions",
                 "cov", "ft", "findings";
          for (t in runs) printf "%-10s %5d %10d %14d %7d %8d %9d\n", t, runs[t], secs[t],
                                 execs[t], cov[t], ft[t], found[t] }' "$build/fuzz-history.tsv"
  exit 0
fi
seconds=${2:?seconds per target}
jobs=${3:-1}
shift 3 || shift $#
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(container book reference query source)
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=$(nproc)
first_cpu=${FUZZ_FIRST_CPU:-0}
(( jobs < 1 )) && jobs=1

run_one() {  # target cpu
  local t=$1 cpu=$2
  local corpus=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  local tmp=$build/tmp/$t
  mkdir -p "$corpus" "$findings" "$build/logs" "$root/fuzz/regressions/$t"
  rm -rf "$tmp" && mkdir -p "$tmp"
  local before start status=0 dict=()
  [[ -f "$root/fuzz/$t.dict" ]] && dict=(-dict="$root/fuzz/$t.dict")
  before=$(ls "$findings" | wc -l)
  start=$(date +%s)
  TMPDIR=$tmp taskset -c "$cpu" "$build/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" ${FUZZ_FLAGS:-} \
    "$corpus" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" >"$log" 2>&1 || status=$?
  local took=$(( $(date +%s) - start ))
  local execs cov ft found
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  [[ -n "$execs" ]] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  found=$(( $(ls "$findings" | wc -l) - before ))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$took" "${execs:-0}" \
    "${cov:-0}" "${ft:-0}" "$found" "$status" >>"$build/fuzz-history.tsv"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "${execs:-0}" "${cov:-0}" "${ft:-0}" "$took" "$found" \
    >"$build/logs/$t.result"
}

i=0
pids=()
for t in "${targets[@]}"; do
  [[ -x "$build/fuzz/fuzz_$t" ]] || { echo "fuzz: no target $t in $build" >&2; exit 2; }
  rm -f "$build/logs/$t.result"
  run_one "$t" $(( (first_cpu + i % jobs) % cpus )) &
  pids+=($!)
  i=$(( i + 1 ))
  if (( ${#pids[@]} >= jobs )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
wait

total=0
printf '%-10s %12s %7s %8s %8s %9s\n' target executions cov ft seconds findings
for t in "${targets[@]}"; do
  IFS=$'\t' read -r name execs cov ft took found <"$build/logs/$t.result"
  printf '%-10s %12s %7s %8s %8s %9s\n' "$name" "$execs" "$cov" "$ft" "$took" "$found"
  if (( found > 0 )); then
    total=$(( total + found ))
    ls -t "$build/findings/$t" | head -"$found" | sed "s|^|  $build/findings/$t/|"
  fi
done
if (( total > 0 )); then
  echo "fuzz: $total finding(s); logs in $build/logs/" >&2
  exit 1
fi
