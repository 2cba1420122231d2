#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the project's own C++
# files (src/ and tools/), two files at a time, with the compile commands of
# the dev build; fails on any finding. Configure and build the dev preset
# first: the files include the meta-object code that the build generates.
# CLANG_TIDY names another clang-tidy to run.
set -euo pipefail
cd "$(dirname "$0")/.."

export BUILD=build/dev
export TIDY=${CLANG_TIDY:-clang-tidy}
if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "No $BUILD/compile_commands.json: run cmake --preset dev and build first." >&2
  exit 2
fi

# Only the files this system compiles (the other OS's files are not in the
# compile commands), each once.
root=$(pwd)
mapfile -t files < <(
  sed -n 's/^  "file": "\(.*\)",\{0,1\}$/\1/p' "$BUILD/compile_commands.json" |
    while IFS= read -r path; do
      case $path in "$root"/src/*.cpp | "$root"/tools/*.cpp) echo "${path#"$root"/}" ;; esac
    done | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "No files of src/ or tools/ in $BUILD/compile_commands.json." >&2
  exit 2
fi

# One file's findings are printed together, and only when there are some.
# -Wno-error: the compiler's own warnings are the build's business (the dev
# build makes them errors); here only the checks of .clang-tidy count.
tidy_one() {
  local out
  if out=$("$TIDY" -p "$BUILD" --quiet --warnings-as-errors='*' \
    --extra-arg=-Wno-error "$1" 2>&1); then
    return 0
  fi
  printf '%s\n' "$out"
  return 1
}
export -f tidy_one

if printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P 2 bash -c 'tidy_one "$1"' _; then
  echo "clang-tidy: no findings in ${#files[@]} files."
else
  echo "clang-tidy: findings above." >&2
  exit 1
fi
