#!/usr/bin/env bash
# run_scenario.sh RUNNER SCENARIO EXPECTED WORKDIR
# Runs one scenario in a fresh sandbox and compares its transcript with the
# expected one, the sandbox folder written as @SANDBOX@. An expected file whose
# first line is "# in order" lists lines that must appear in that order, with
# anything between them; otherwise the transcript must match line for line.
# Expected files show the product's fixed paths as scenarios name them (macOS's
# form); where this platform keeps them elsewhere, the transcript's paths are
# written back in that form first (the runner's --paths gives the pairs).
set -uo pipefail
runner=$1 scenario=$2 expected=$3 work=$4
name=$(basename "$scenario" .json)
sandbox="$work/$name"
rm -rf "$sandbox"
mkdir -p "$sandbox"

"$runner" "$scenario" --sandbox "$sandbox" >"$sandbox.out" 2>"$sandbox.err"
status=$?
transcript=$(cat "$sandbox.out")
transcript=${transcript//"$sandbox"/@SANDBOX@}
# One '"PARTS": "SANDBOX-RELATIVE",' per line, the longest first.
while IFS= read -r pair; do
  [[ $pair =~ ^\ *\"([^\"]*)\":\ \"([^\"]*)\" ]] || continue
  parts=${BASH_REMATCH[1]} here=${BASH_REMATCH[2]}
  if [[ $parts == "~/"* ]]; then parts="home/${parts#"~/"}"; else parts="root$parts"; fi
  printf '%d\t%s\t%s\n' "${#here}" "$here" "$parts"
done < <("$runner" --paths) | sort -t$'\t' -k1,1nr >"$sandbox.paths"
while IFS=$'\t' read -r _ here parts; do
  [ "$here" = "$parts" ] || transcript=${transcript//"@SANDBOX@/$here"/"@SANDBOX@/$parts"}
done <"$sandbox.paths"
printf '%s\n' "$transcript" >"$sandbox.transcript"
if [ $status -ne 0 ]; then
  echo "runner failed ($status): $(cat "$sandbox.err")"
  cat "$sandbox.transcript"
  exit 1
fi

if [ "$(head -n1 "$expected")" = "# in order" ]; then
  mapfile -t want < <(tail -n +2 "$expected")
  i=0
  while IFS= read -r line; do
    [ $i -lt ${#want[@]} ] && [ "$line" = "${want[$i]}" ] && i=$((i + 1))
  done <"$sandbox.transcript"
  if [ $i -lt ${#want[@]} ]; then
    echo "transcript lacks, in order: ${want[$i]}"
    cat "$sandbox.transcript"
    exit 1
  fi
else
  diff -u "$expected" "$sandbox.transcript" || exit 1
fi
echo "scenario $name passed"
