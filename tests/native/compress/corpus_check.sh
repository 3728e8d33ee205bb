#!/bin/sh
# Runs the engine on every PDF of a corpus folder and checks what a user
# would notice:
#   - nothing crashes or hangs (each run has a time bound);
#   - a refused file gets a clear text and no output ("encrypted" for every
#     encrypted file);
#   - a kept original is the input byte for byte;
#   - the output of a clean input (qpdf --check passes) passes qpdf --check,
#     a damaged input at least gives an output qpdf can read;
#   - the page count is kept;
#   - every page of a clean input renders identically (MODE identical: the
#     rasters are compared byte for byte) or closely (MODE close: the RMSE of
#     every page, normalised to 0..1, is at most CLOSE_RMSE, default 0.06).
#
# usage: corpus_check.sh COMPRESS_FILE CORPUS_DIR LEVEL MODE [JOBS]
# Prints one line per file and a summary; exit status 1 when a file failed,
# 77 (skipped, to CTest) when there is no corpus.
set -u

tool=$1 corpus=$2 level=$3 mode=$4 jobs=${5:-$(nproc 2>/dev/null || echo 4)}
: "${CLOSE_RMSE:=0.06}" "${ENGINE_TIMEOUT:=120}" "${RENDER_DPI:=30}"
export tool level mode CLOSE_RMSE ENGINE_TIMEOUT RENDER_DPI

if [ ! -d "$corpus" ]; then
  echo "corpus not found at $corpus: skipped"
  exit 77
fi
case $mode in identical|close) ;; *) echo "MODE must be identical or close" >&2; exit 2 ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export work

check_one() {
  in=$1
  name=$(basename "$in" .pdf)
  dir="$work/$name"
  mkdir -p "$dir"
  out="$dir/out.pdf"
  fail() { echo "FAIL $name: $*"; exit 0; }

  answer=$(timeout "$ENGINE_TIMEOUT" "$tool" "$in" "$out" "$level" 2>"$dir/stderr")
  status=$?
  encrypted=no
  qpdf --requires-password "$in" >/dev/null 2>&1
  case $? in 0|3) encrypted=yes ;; esac

  case $status in
    0) ;;
    1)
      [ -e "$out" ] && fail "refused (\"$answer\") but wrote an output"
      [ -n "$answer" ] || fail "refused without a text"
      if [ $encrypted = yes ] && [ "$answer" != encrypted ]; then fail "encrypted file refused with \"$answer\""; fi
      echo "ok   $name: refused: $answer"
      exit 0 ;;
    124) fail "no answer within ${ENGINE_TIMEOUT}s" ;;
    *) fail "ended with status $status: $(head -c 300 "$dir/stderr")" ;;
  esac
  [ $encrypted = yes ] && fail "encrypted file was not refused"

  case $answer in
    *'"keptOriginal":true'*)
      cmp -s "$in" "$out" || fail "kept the original but the output differs from it"
      echo "ok   $name: kept original"
      exit 0 ;;
    *'"keptOriginal":false'*) ;;
    *) fail "unexpected answer: $answer" ;;
  esac

  timeout 120 qpdf --check "$in" >/dev/null 2>&1
  in_check=$?
  timeout 120 qpdf --check "$out" >"$dir/check" 2>&1
  out_check=$?
  if [ $in_check -eq 0 ]; then
    [ $out_check -eq 0 ] || fail "output fails qpdf --check: $(grep -v '^checking\|^PDF Version\|^File is' "$dir/check" | head -c 300)"
  else
    # Damage qpdf reports in the input (a page tree loop, say) may stay; the
    # output must still open.
    grep -q '^PDF Version' "$dir/check" || fail "output of a damaged input does not open: $(tail -n 1 "$dir/check")"
  fi

  in_pages=$(timeout 60 qpdf --show-npages "$in" 2>/dev/null)
  out_pages=$(timeout 60 qpdf --show-npages "$out" 2>/dev/null)
  if [ -n "$in_pages" ] && [ "$in_pages" != "$out_pages" ]; then
    fail "pages $in_pages became ${out_pages:-unreadable}"
  fi

  if [ $in_check -eq 0 ]; then
    mkdir -p "$dir/a" "$dir/b"
    timeout 300 pdftoppm -r "$RENDER_DPI" "$in" "$dir/a/p" 2>/dev/null
    timeout 300 pdftoppm -r "$RENDER_DPI" "$out" "$dir/b/p" 2>/dev/null
    a_count=$(ls "$dir/a" | wc -l)
    b_count=$(ls "$dir/b" | wc -l)
    [ "$a_count" -eq "$b_count" ] || fail "rendered $a_count pages from the input, $b_count from the output"
    for page in "$dir"/a/*; do
      [ -e "$page" ] || continue
      other="$dir/b/$(basename "$page")"
      if [ "$mode" = identical ]; then
        cmp -s "$page" "$other" || fail "page $(basename "$page") renders differently"
      else
        rmse=$(compare -metric RMSE "$page" "$other" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
        [ -n "$rmse" ] || fail "page $(basename "$page") could not be compared"
        awk -v r="$rmse" -v m="$CLOSE_RMSE" 'BEGIN { exit !(r <= m) }' ||
          fail "page $(basename "$page") differs by RMSE $rmse (limit $CLOSE_RMSE)"
      fi
    done
  fi
  rm -rf "$dir/a" "$dir/b"
  echo "ok   $name: $answer"
}

# Each file in its own shell so a failure message ends only that file.
find "$corpus" -maxdepth 1 -name '*.pdf' | sort |
  xargs -P "$jobs" -I{} sh -c "$(sed -n '/^check_one() {/,/^}/p' "$0"); check_one \"\$1\"" _ {} \
  >"$work/results"

sort -k2 "$work/results"
total=$(wc -l <"$work/results")
failed=$(grep -c '^FAIL' "$work/results")
echo "corpus at $level ($mode): $total files, $failed failed"
[ "$failed" -eq 0 ]
