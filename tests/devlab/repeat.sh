#!/usr/bin/env bash
# Runs the device lab N times in a row on the current build and prints each run's result and
# time, then how many passed and the time per run: a lab trusted both ways never flakes.
#   bash tests/devlab/repeat.sh N [gtest filter]
# The build is build/ (QUORVANE_BUILD_DIR names another); each run's output is kept in a
# directory under /var/tmp, named at the end.
set -uo pipefail
cd "$(dirname "$0")/../.."
n=${1:?usage: repeat.sh N [gtest filter]}
build=${QUORVANE_BUILD_DIR:-build}
kernel=${QUORVANE_DEVLAB_KERNEL:-third_party/devlab/kernel}
filter=()
[ $# -ge 2 ] && filter=(--gtest_filter="$2")
logs=$(mktemp -d /var/tmp/quorvane-repeat-XXXXXX)
now() { date +%s.%N; }
passed=0
times=()
for i in $(seq 1 "$n"); do
  start=$(now)
  python3 tests/devlab/devlab.py --kernel-dir "$kernel" -- "$build/devlab_guest_test" "${filter[@]}" \
    >"$logs/run$i.log" 2>&1
  rc=$?
  secs=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
  times+=("$secs")
  case $rc in
    0) passed=$((passed + 1)); result=passed ;;
    77) result="skipped: $(grep -m1 'SKIPPED' "$logs/run$i.log")" ;;
    *) result="FAILED (exit $rc):$(grep -o 'FAILED  \] [^ ]*DeviceLab\.[A-Za-z]*' "$logs/run$i.log" |
         sed 's/.*DeviceLab\./ /' | sort -u | tr -d '\n')" ;;
  esac
  echo "run $i of $n: $result in $secs s"
done
printf '%s\n' "${times[@]}" | awk -v p="$passed" -v n="$n" -v logs="$logs" '
  { t += $1; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
  END { printf "%d of %d runs passed; %.1f s per run (%.1f to %.1f); output in %s\n",
               p, n, t / n, lo, hi, logs }'
[ "$passed" -eq "$n" ]
