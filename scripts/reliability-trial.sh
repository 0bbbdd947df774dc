#!/usr/bin/env bash
# Reliability trial of facescan add (not a CI test: it runs for minutes and
# kills at random moments). Three trials on photos of three faces each, made
# from scikit-image's astronaut with ffmpeg:
#   concurrent  P processes add different photos to one database at once;
#   same        three processes add the same photos at once, in three orders;
#   kill        one add is killed with SIGKILL at a random moment, then the
#               same add runs again.
# After each run the database is checked: PRAGMA integrity_check, faces lost
# or stored twice, Table3/Table4 rows without their partner, thumbnail files
# that no row names (orphans) and rows naming a missing file, and the lines
# each process printed.
#
# usage: scripts/reliability-trial.sh FACESCAN [ROUNDS] [WORKDIR]
set -uo pipefail
facescan="$(realpath "${1:?usage: reliability-trial.sh FACESCAN [ROUNDS] [WORKDIR]}")"
rounds="${2:-10}"
work="${3:-$(mktemp -d)}"
photo="${FACELIB_SKIMAGE_DATA:-/usr/lib/python3/dist-packages/skimage/data}/astronaut.png"
[ -f "$photo" ] || { echo "no $photo (set FACELIB_SKIMAGE_DATA)" >&2; exit 2; }
command -v ffmpeg >/dev/null && command -v sqlite3 >/dev/null || { echo "needs ffmpeg and sqlite3" >&2; exit 2; }
mkdir -p "$work/photos"
cd "$work" || exit 2

# 20 photos of three faces, each a little brighter than the one before.
images=()
for i in $(seq 0 19); do
  f="photos/p$i.png"
  [ -f "$f" ] || ffmpeg -loglevel error -y -i "$photo" -i "$photo" -i "$photo" \
    -filter_complex "[1]hflip[b];[0][b][2]hstack=inputs=3,eq=brightness=0.0$((i / 2))$((i % 2 * 5))" "$f"
  images+=("$f")
done

q() { sqlite3 "$1" "$2" 2>/dev/null; }

# check DB THUMBS EXPECTED_FACES: prints "integrity lost dup orphanrows orphanfiles missingfiles".
check() {
  local db="$1" thumbs="$2" expected="$3"
  local integrity rows distinct o3 o4 orphans missing referenced
  integrity="$(q "$db" "PRAGMA integrity_check")"
  rows="$(q "$db" "SELECT COUNT(*) FROM Table3")"
  distinct="$(q "$db" "SELECT COUNT(*) FROM (SELECT DISTINCT FileName, x1, y1, x2, y2 FROM Table3)")"
  o3="$(q "$db" "SELECT COUNT(*) FROM Table3 WHERE PIndex NOT IN (SELECT PIndex FROM Table4)")"
  o4="$(q "$db" "SELECT COUNT(*) FROM Table4 WHERE PIndex != 0 AND PIndex NOT IN (SELECT PIndex FROM Table3)")"
  referenced="$(q "$db" "SELECT ThumbnailPath FROM Table3" | sort -u)"
  orphans=0
  missing=0
  if [ -d "$thumbs" ]; then
    for f in "$PWD/$thumbs"/*; do
      [ -e "$f" ] || continue
      grep -qxF "$f" <<<"$referenced" || orphans=$((orphans + 1))
    done
  fi
  while read -r p; do
    [ -n "$p" ] && [ ! -f "$p" ] && missing=$((missing + 1))
  done <<<"$referenced"
  echo "${integrity:-none} $((expected - distinct)) $((rows - distinct)) $((o3 + o4)) $orphans $missing"
}

# The faces of the photos, added alone.
rm -rf ref.db ref.db-* ref.db.thumbs
expected="$("$facescan" add --db ref.db "${images[@]}" | wc -l)"
echo "photos: ${#images[@]}, faces: $expected"
half=("${images[@]:0:10}")
expected_half="$(q ref.db "SELECT COUNT(*) FROM Table3 WHERE FileName IN ($(for f in "${half[@]}"; do
  printf "'%s'," "$(realpath "$f" | rev)"; done | sed 's/,$//'))")"

bad_runs=0; lost_total=0; dup_total=0; orphan_rows=0; orphan_files=0; missing_files=0; not_ok=0
tally() {  # tally "integrity lost dup orphanrows orphanfiles missing"
  local integrity lost dup orows ofiles missing
  read -r integrity lost dup orows ofiles missing <<<"$1"
  [ "$integrity" = ok ] || not_ok=$((not_ok + 1))
  lost_total=$((lost_total + lost)); dup_total=$((dup_total + dup)); orphan_rows=$((orphan_rows + orows))
  orphan_files=$((orphan_files + ofiles)); missing_files=$((missing_files + missing))
  [ "$integrity" = ok ] && [ "$lost" = 0 ] && [ "$dup" = 0 ] && [ "$orows" = 0 ] && [ "$ofiles" = 0 ] &&
    [ "$missing" = 0 ] || bad_runs=$((bad_runs + 1))
}
summary() {
  echo "$1: $rounds runs, $bad_runs with a fault; integrity not ok $not_ok; faces lost $lost_total;" \
       "stored twice $dup_total; orphan rows $orphan_rows; orphan thumbnail files $orphan_files;" \
       "rows naming a missing file $missing_files${2:+; $2}"
  bad_runs=0; lost_total=0; dup_total=0; orphan_rows=0; orphan_files=0; missing_files=0; not_ok=0
}

# Trial 1: four processes, five different photos each.
short_lines=0; failed=0
for r in $(seq 1 "$rounds"); do
  rm -rf c.db c.db-* c.db.thumbs out.*
  pids=()
  for p in 0 1 2 3; do
    "$facescan" add --db c.db "${images[@]:$((p * 5)):5}" >"out.$p" 2>"err.$p" &
    pids+=($!)
  done
  for p in 0 1 2 3; do wait "${pids[$p]}" || failed=$((failed + 1)); done
  total=$(cat out.0 out.1 out.2 out.3 | wc -l)
  [ "$total" -lt "$expected" ] && short_lines=$((short_lines + expected - total))
  tally "$(check c.db c.db.thumbs "$expected")"
done
summary "concurrent (4 processes, different photos)" "lines missing $short_lines; failed exits $failed"

# Trial 2: three processes, the same ten photos, each in another order
# (forward, backward, from the middle), so that one meets a photo that
# another is storing.
reversed=(); for ((i = ${#half[@]} - 1; i >= 0; i--)); do reversed+=("${half[$i]}"); done
orders=("${half[*]}" "${reversed[*]}" "${half[*]:5} ${half[*]:0:5}")
short_lines=0; short_runs=0; failed=0
for r in $(seq 1 "$rounds"); do
  rm -rf s.db s.db-* s.db.thumbs out.*
  pids=()
  for p in 0 1 2; do
    # shellcheck disable=SC2086  # the photo names have no spaces
    "$facescan" add --db s.db ${orders[$p]} >"out.$p" 2>"err.$p" &
    pids+=($!)
  done
  for p in 0 1 2; do wait "${pids[$p]}" || failed=$((failed + 1)); done
  total=$(cat out.0 out.1 out.2 | wc -l)
  if [ "$total" -lt "$((3 * expected_half))" ]; then
    short_runs=$((short_runs + 1)); short_lines=$((short_lines + 3 * expected_half - total))
  fi
  tally "$(check s.db s.db.thumbs "$expected_half")"
done
summary "same photos (3 processes)" "runs with lines missing $short_runs (lines missing $short_lines in all, $((3 * expected_half)) expected a run); failed exits $failed"

# Trial 3: kill -9 at a random moment within about the run's length, then rerun.
partial_after_kill=0; partial_after_rerun=0; rerun_short=0; rerun_failed=0; kill_not_ok=0
alone_ms=$( { s=$(date +%s%N); "$facescan" add --db t.db "${half[@]}" >/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); } )
rm -rf t.db t.db-* t.db.thumbs
for r in $(seq 1 "$rounds"); do
  rm -rf k.db k.db-* k.db.thumbs
  "$facescan" add --db k.db "${half[@]}" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$alone_ms" -v s="$RANDOM" 'BEGIN { srand(s); printf "%.3f", rand() * ms / 1000 }')"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$(q k.db "PRAGMA integrity_check")" = ok ] || [ ! -f k.db ] || kill_not_ok=$((kill_not_ok + 1))
  partial_after_kill=$((partial_after_kill + $(q k.db "SELECT COUNT(*) FROM (SELECT FileName FROM Table3 GROUP BY FileName HAVING COUNT(*) < 3)" || echo 0)))
  "$facescan" add --db k.db "${half[@]}" >out.rerun 2>/dev/null || rerun_failed=$((rerun_failed + 1))
  lines=$(wc -l <out.rerun)
  [ "$lines" -lt "$expected_half" ] && rerun_short=$((rerun_short + 1))
  partial_after_rerun=$((partial_after_rerun + $(q k.db "SELECT COUNT(*) FROM (SELECT FileName FROM Table3 GROUP BY FileName HAVING COUNT(*) < 3)")))
  tally "$(check k.db k.db.thumbs "$expected_half")"
done
summary "kill -9 then rerun" "not ok right after the kill $kill_not_ok; partial images after the kill $partial_after_kill, after the rerun $partial_after_rerun; reruns printing too few lines $rerun_short; failed reruns $rerun_failed"
