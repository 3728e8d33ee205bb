#!/bin/sh
# The engine at "light" against qpdf's lossless rewrite, side by side on the
# corpus: output size, time and peak memory per file and in total.
#
# usage: compress-light.sh [BUILD_DIR] [RUNS]
# Times are the fastest of RUNS runs (default 3), wall clock per process;
# peak memory is the maximum resident size (GNU time). Files the engine
# refuses (encrypted, unreadable) are listed but left out of the totals.
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
tool="$build/bench/compress-file"
corpus=../shared/corpus

if [ ! -d "$corpus" ]; then echo "corpus not found at $corpus: skipped"; exit 0; fi
if [ ! -x "$tool" ]; then echo "$tool not built: skipped"; exit 0; fi
command -v qpdf >/dev/null || { echo "qpdf not installed: skipped"; exit 0; }
if [ ! -x /usr/bin/time ]; then echo "/usr/bin/time (GNU time) not installed: skipped"; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Runs "$@" RUNS times; prints "<best seconds> <peak KiB> <exit status>".
measure() {
  best="" peak=0 status=0
  i=0
  while [ $i -lt "$runs" ]; do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1
    status=$?
    end=$(date +%s%N)
    elapsed=$((end - start))
    if [ -z "$best" ] || [ $elapsed -lt "$best" ]; then best=$elapsed; fi
    kib=$(tail -n 1 "$work/mem")
    case $kib in ''|*[!0-9]*) kib=0 ;; esac
    [ "$kib" -gt $peak ] && peak=$kib
    i=$((i + 1))
  done
  echo "$best $peak $status"
}

printf '%-58s %10s %10s %10s %6s %8s %8s %6s %7s %7s\n' file input engine qpdf size engine_s qpdf_s time engMiB qpdfMiB
for in in "$corpus"/*.pdf; do
  name=$(basename "$in" .pdf)
  set -- $(measure "$tool" "$in" "$work/engine.pdf" light)
  e_ns=$1 e_kib=$2 e_status=$3
  if [ "$e_status" -ne 0 ]; then
    printf '%-58.58s refused: %s\n' "$name" "$("$tool" "$in" "$work/engine.pdf" light | head -c 60)"
    rm -f "$work/engine.pdf"
    continue
  fi
  set -- $(measure qpdf --object-streams=generate --compress-streams=y --recompress-flate \
    --compression-level=9 "$in" "$work/qpdf.pdf")
  q_ns=$1 q_kib=$2 q_status=$3
  in_size=$(wc -c <"$in")
  e_size=$(wc -c <"$work/engine.pdf")
  if [ "$q_status" -ne 0 ] && [ "$q_status" -ne 3 ] || [ ! -s "$work/qpdf.pdf" ]; then
    printf '%-58.58s %10d %10d %10s   (qpdf failed: status %s)\n' "$name" "$in_size" "$e_size" - "$q_status"
    rm -f "$work/engine.pdf" "$work/qpdf.pdf"
    continue
  fi
  q_size=$(wc -c <"$work/qpdf.pdf")
  echo "$name $in_size $e_size $q_size $e_ns $q_ns $e_kib $q_kib" >>"$work/rows"
  awk -v n="$name" -v i="$in_size" -v e="$e_size" -v q="$q_size" -v en="$e_ns" -v qn="$q_ns" \
      -v em="$e_kib" -v qm="$q_kib" 'BEGIN {
    printf "%-58.58s %10d %10d %10d %6.3f %8.3f %8.3f %6.2f %7.1f %7.1f\n",
      n, i, e, q, e / q, en / 1e9, qn / 1e9, (qn > 0 ? en / qn : 0), em / 1024, qm / 1024 }'
  rm -f "$work/engine.pdf" "$work/qpdf.pdf"
done

[ -f "$work/rows" ] || exit 0
awk '{ i += $2; e += $3; q += $4; en += $5; qn += $6; if ($7 > em) em = $7; if ($8 > qm) qm = $8; n++ }
  END {
    printf "%-58s %10d %10d %10d %6.3f %8.3f %8.3f %6.2f %7.1f %7.1f\n",
      "TOTAL (" n " files; memory: the largest)", i, e, q, e / q, en / 1e9, qn / 1e9, en / qn, em / 1024, qm / 1024
  }' "$work/rows"
echo "size = engine bytes / qpdf bytes; time = engine seconds / qpdf seconds (best of $runs)"
