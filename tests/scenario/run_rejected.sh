#!/usr/bin/env bash
# run_rejected.sh RUNNER SCENARIO EXPECTED WORKDIR
# Runs a scenario that the runner must refuse: it has to exit non-zero with the
# line of EXPECTED on standard error, print no transcript and leave its
# sandbox folder as it found it (empty), since nothing of the scenario may run.
set -uo pipefail
runner=$1 scenario=$2 expected=$3 work=$4
name=rejected-$(basename "$scenario" .json)
sandbox="$work/$name"
rm -rf "$sandbox"
mkdir -p "$sandbox"

"$runner" "$scenario" --sandbox "$sandbox" >"$sandbox.out" 2>"$sandbox.err"
status=$?
failed=0
if [ $status -eq 0 ]; then
  echo "the runner accepted the scenario"
  failed=1
fi
if ! grep -qxFf "$expected" "$sandbox.err"; then
  echo "standard error lacks the line: $(cat "$expected")"
  failed=1
fi
if [ -s "$sandbox.out" ]; then
  echo "the runner printed a transcript:"
  cat "$sandbox.out"
  failed=1
fi
if [ -n "$(ls -A "$sandbox")" ]; then
  echo "the sandbox was set up: $(ls -A "$sandbox" | tr '\n' ' ')"
  failed=1
fi
if [ $failed -ne 0 ]; then
  echo "standard error was:"
  cat "$sandbox.err"
  exit 1
fi
echo "scenario $name rejected: $(cat "$expected")"
