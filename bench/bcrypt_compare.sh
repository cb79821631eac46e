#!/usr/bin/env bash
# Compares the cost-12 bcrypt time of our implementation, natively and as the
# Windows build under Wine, with python3-bcrypt's C implementation (Debian's
# /usr/bin/python3), all in one run. Ours should take at most 1.25 times as long.
# The three are measured in turns, several rounds, so that load from other
# programs on the machine hits them alike; the verdict uses each one's best time.
#   bench/bcrypt_compare.sh [hashes per round] [rounds]    (default 5 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
rounds=${2:-3}
limit=1.25

for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench_bcrypt >/dev/null
done
. scripts/wine-env.sh
tollvane_wine_prepare

python_bench() {
  /usr/bin/python3 - "$runs" <<'EOF'
import sys, time, bcrypt
runs = int(sys.argv[1])
setting = bcrypt.gensalt(12, b"2a")
times = []
for _ in range(runs):
    start = time.perf_counter()
    bcrypt.hashpw(b"correct horse battery staple", setting)
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print("bcrypt cost 12: min_ms=%.1f median_ms=%.1f runs=%d" % (times[0], times[len(times) // 2], runs))
EOF
}
native_bench() { build/linux/bench_bcrypt "$runs"; }
wine_bench() { wine build/windows/bench_bcrypt.exe "$runs" 2>/dev/null | tr -d '\r'; }

declare -A best medians
names=(python native wine)
for ((round = 1; round <= rounds; round++)); do
  for name in "${names[@]}"; do
    line=$("${name}_bench")
    echo "round $round $name: $line"
    read -r min median < <(sed -n 's/.*min_ms=\([0-9.]*\) median_ms=\([0-9.]*\).*/\1 \2/p' <<<"$line")
    if [[ -z ${best[$name]:-} ]] || awk -v a="$min" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
      best[$name]=$min
    fi
    medians[$name]="${medians[$name]:-} $median"
  done
done

echo
printf '%-8s %10s  %s\n' "" "best ms" "median ms per round"
for name in "${names[@]}"; do
  printf '%-8s %10s  %s\n' "$name" "${best[$name]}" "${medians[$name]# }"
done
status=0
for name in native wine; do
  ratio=$(awk -v a="${best[$name]}" -v b="${best[python]}" 'BEGIN { printf "%.2f", a / b }')
  if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
    verdict=ok
  else
    verdict="SLOWER than ${limit}x"
    status=1
  fi
  echo "$name / python3-bcrypt: ${ratio}x ($verdict)"
done
exit $status
