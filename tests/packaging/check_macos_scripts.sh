#!/bin/bash
# The macOS CI's and package's scripts, checked where no Mac is: each parses
# (bash -n) and passes shellcheck where it is installed; the workflow file
# parses as YAML (where Python has its yaml module) and runs scripts/mac-ci.sh.
# Usage: check_macos_scripts.sh SOURCE_DIR
set -euo pipefail
src=$1
status=0
scripts=("$src/scripts/mac-ci.sh" "$src/scripts/mac-contract.sh"
    "$src/packaging/macos/build-pkg.sh" "$src/packaging/macos/distribution.sh"
    "$src/packaging/macos/make-icns.sh" "$src/packaging/macos/scripts/postinstall"
    "$src/tests/packaging/check_mac_bundle_layout.sh" "$0")
for script in "${scripts[@]}"; do
    bash -n "$script" || { echo "FAILED: bash -n $script"; status=1; }
done
if command -v shellcheck >/dev/null; then
    shellcheck "${scripts[@]}" || { echo "FAILED: shellcheck"; status=1; }
else
    echo "shellcheck is not installed: left out"
fi
workflow="$src/.github/workflows/macos.yml"
if python3 -c 'import yaml' 2>/dev/null; then
    python3 - "$workflow" <<'PY' || { echo "FAILED: $workflow"; status=1; }
import sys, yaml
workflow = yaml.safe_load(open(sys.argv[1]))
steps = workflow["jobs"]["build-and-check"]["steps"]
assert any("scripts/mac-ci.sh" in step.get("run", "") for step in steps), steps
disposable = workflow[True]["workflow_dispatch"]["inputs"]["disposable"]  # "on" reads as True
assert disposable["default"] is False, disposable
PY
else
    echo "Python's yaml module is not installed: the workflow file was not parsed"
fi
exit "$status"
