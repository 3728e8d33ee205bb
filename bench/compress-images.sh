#!/bin/sh
# The image levels against Ghostscript, side by side, on the image-heavy files
# of the shared corpus: this engine at "recommended" and "strong", gs pdfwrite
# at /ebook and /screen. Prints output size, time and peak memory per file and
# in total, flags damaged outputs (a failing `qpdf --check` where the input
# passes, lost pages, a first page that does not render or renders blank),
# then the resampler's throughput against ImageMagick's triangle resize.
# Usage: compress-images.sh [BUILD_DIR]. Never fails the build.
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
corpus="$repo/../shared/corpus"
tool="$build/bench/compress-file"
resample="$build/bench/resample-bench"

if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "compress-images: no corpus at ../shared/corpus, skipped"
  exit 0
fi
if [ ! -x "$tool" ]; then
  echo "compress-images: $tool is not built, skipped"
  exit 0
fi
for t in gs qpdf pdftoppm convert compare /usr/bin/time; do
  command -v "$t" >/dev/null 2>&1 || { echo "compress-images: $t not found, skipped"; exit 0; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# run NAME COMMAND...: leaves "seconds max_rss_kb" in $work/NAME.t (wall time
# to the nanosecond clock; /usr/bin/time's own figure has 10 ms steps).
run() {
  name=$1; shift
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/$name.time" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(tail -1 "$work/$name.time")" >"$work/$name.t"
}

# p1 PDF PNG: renders page 1 at 36 dpi; fails when it cannot be rendered.
p1() { pdftoppm -r 36 -f 1 -l 1 -singlefile "$1" "${2%.ppm}" >/dev/null 2>&1 && [ -s "$2" ]; }
spread() { convert "$1" -format '%[fx:maxima-minima]' info: 2>/dev/null; }

# check IN OUT IN_OK IN_PAGES IN_P1: prints "flags mae" for one output.
check() {
  out=$2; flags=""
  if [ ! -s "$out" ]; then echo "no-output -"; return; fi
  if [ "$3" = ok ] && ! qpdf --check "$out" >/dev/null 2>&1; then flags="${flags}check,"; fi
  pages=$(qpdf --show-npages "$out" 2>/dev/null || echo 0)
  [ "$pages" = "$4" ] || flags="${flags}pages($pages),"
  mae="-"
  if p1 "$out" "$work/out.ppm"; then
    if [ -n "$5" ]; then
      s=$(spread "$work/out.ppm")
      [ "$s" = 0 ] && [ "$(spread "$5")" != 0 ] && flags="${flags}blank,"
      if convert "$5" -format '%wx%h' info: | grep -qx "$(convert "$work/out.ppm" -format '%wx%h' info:)"; then
        mae=$(compare -metric MAE "$5" "$work/out.ppm" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/' |
          awk '{printf "%.2f", $1 * 255}')
      else
        flags="${flags}size,"
      fi
    fi
  else
    flags="${flags}render,"
  fi
  flags=${flags%,}
  echo "${flags:-ok} $mae"
}

echo "Image levels vs Ghostscript pdfwrite (sizes in KB, times in s, memory in MB; mae = page-1 mean abs difference, 0..255)"
printf '%s\n' "file in rec strong ebook screen t_rec t_strong t_ebook t_screen mem_rec mem_ebook rec_mae strong_mae problems" >"$work/table"
: >"$work/rows"
awk -F'\t' 'NR > 1 && ($4 == "image" || $4 == "scan") { print $1 "\t" $14 "\t" $5 }' "$corpus/MANIFEST.tsv" |
while IFS="$(printf '\t')" read -r file qcheck pages; do
  in="$corpus/$file"
  [ -f "$in" ] || continue
  in_p1="$work/in.ppm"; rm -f "$in_p1"
  p1 "$in" "$in_p1" || in_p1=""
  run rec "$tool" "$in" "$work/rec.pdf" recommended
  run strong "$tool" "$in" "$work/strong.pdf" strong
  run ebook gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile="$work/ebook.pdf" "$in"
  run screen gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen -sOutputFile="$work/screen.pdf" "$in"
  problems=""
  for v in rec strong ebook screen; do
    set -- $(check "$in" "$work/$v.pdf" "$qcheck" "$pages" "$in_p1")
    [ "$1" = ok ] || problems="$problems$v:$1 "
    eval "mae_$v=\$2"
    eval "size_$v=\$(stat -c %s \"$work/$v.pdf\" 2>/dev/null || echo 0)"
    eval "bad_$v=\$([ \"\$1\" = ok ] && echo 0 || echo 1)"
  done
  # shellcheck disable=SC2154
  echo "$file $(stat -c %s "$in") $size_rec $size_strong $size_ebook $size_screen $(cut -d' ' -f1,2 "$work/rec.t") $(cut -d' ' -f1,2 "$work/strong.t") $(cut -d' ' -f1,2 "$work/ebook.t") $(cut -d' ' -f1,2 "$work/screen.t") $bad_rec $bad_strong $bad_ebook $bad_screen $mae_rec $mae_strong ${problems:-none}" >>"$work/rows"
  rm -f "$work"/*.pdf
done

awk '{
  name = $1; sub(/\.pdf$/, "", name); if (length(name) > 40) name = substr(name, 1, 37) "...";
  printf "%s %d %d %d %d %d %.3f %.3f %.3f %.3f %.0f %.0f %s %s", name, $2/1024, $3/1024, $4/1024, $5/1024, $6/1024,
    $7, $9, $11, $13, $8/1024, $12/1024, $19, $20;
  printf " "; for (i = 21; i <= NF; i++) printf "%s%s", $i, (i < NF ? ";" : ""); printf "\n";
}' "$work/rows" >>"$work/table"
column -t "$work/table"

awk '{
  n++; tin += $2; rec += $3; strong += $4; ebook += $5; screen += $6;
  trec += $7; tstrong += $9; tebook += $11; tscreen += $13;
  if ($8 > mrec) mrec = $8; if ($10 > mstrong) mstrong = $10; if ($12 > mebook) mebook = $12; if ($14 > mscreen) mscreen = $14;
  memr += $8 / ($12 > 0 ? $12 : 1); mems += $10 / ($14 > 0 ? $14 : 1);
  badrec += $15; badstrong += $16; badebook += $17; badscreen += $18;
  if ($15 + $17 == 0) { goodrec += $3; goodebook += $5 }
  if ($16 + $18 == 0) { goodstrong += $4; goodscreen += $6 }
  if ($19 != "-" && $19 > worst_rec) worst_rec = $19; if ($20 != "-" && $20 > worst_strong) worst_strong = $20;
}
END {
  if (n == 0) { print "no image files found"; exit }
  printf "\nTotals over %d files (input %.1f MB):\n", n, tin / 1048576;
  printf "  size:   recommended %.1f MB, strong %.1f MB, gs /ebook %.1f MB, gs /screen %.1f MB\n", rec/1048576, strong/1048576, ebook/1048576, screen/1048576;
  printf "          recommended / ebook = %.3f, strong / screen = %.3f; on files where both outputs are sound: %.3f and %.3f\n", rec/ebook, strong/screen, (goodebook ? goodrec/goodebook : 0), (goodscreen ? goodstrong/goodscreen : 0);
  printf "  time:   recommended %.2f s, strong %.2f s, gs /ebook %.2f s, gs /screen %.2f s -> /ebook / recommended = %.1fx, /screen / strong = %.1fx\n", trec, tstrong, tebook, tscreen, tebook/trec, tscreen/tstrong;
  printf "  memory: peak recommended %.0f MB, strong %.0f MB, gs /ebook %.0f MB, gs /screen %.0f MB; mean per-file ratio recommended/ebook %.2f, strong/screen %.2f\n", mrec/1024, mstrong/1024, mebook/1024, mscreen/1024, memr/n, mems/n;
  printf "  damaged outputs: recommended %d, strong %d, gs /ebook %d, gs /screen %d\n", badrec, badstrong, badebook, badscreen;
  printf "  worst page-1 difference: recommended %.2f, strong %.2f (0..255)\n", worst_rec, worst_strong;
}' "$work/rows"

if [ -x "$resample" ]; then
  echo
  echo "Resampler throughput (6000x4000 RGB; megapixels of input per second)"
  "$resample" 6000 4000 "$work/src.ppm" | sed 's/^/  ours (1 thread): /'
  # ImageMagick's time for the resize alone: the run with the resize minus
  # the same run without it (both read the file and discard the result).
  for threads in 1 0; do
    for geometry in 1800x1200 1100x733; do
      best=""
      for i in 1 2 3; do
        if [ "$threads" = 1 ]; then lim="MAGICK_THREAD_LIMIT=1"; else lim="MAGICK_THREAD_LIMIT=$(nproc)"; fi
        a=$( { env $lim /usr/bin/time -f %e convert "$work/src.ppm" null: ; } 2>&1 | tail -1)
        b=$( { env $lim /usr/bin/time -f %e convert "$work/src.ppm" -filter Triangle -resize "$geometry!" null: ; } 2>&1 | tail -1)
        d=$(awk -v a="$a" -v b="$b" 'BEGIN { d = b - a; if (d < 0.001) d = 0.001; print d }')
        best=$(awk -v x="$best" -v d="$d" 'BEGIN { print (x == "" || d < x) ? d : x }')
      done
      label=$([ "$threads" = 1 ] && echo "1 thread" || echo "$(nproc) threads")
      awk -v d="$best" -v g="$geometry" -v l="$label" 'BEGIN { printf "  ImageMagick convert -filter Triangle -resize %s (%s): %.3f s, %.1f MP/s\n", g, l, d, 24 / d }'
    done
  done
fi
exit 0
