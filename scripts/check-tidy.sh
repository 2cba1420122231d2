#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the project's own C++
# files (src/ and tools/), two files at a time, with the compile commands of
# the dev build; fails on any finding. Configure and build the dev preset
# first: the files include the meta-object code that the build generates
# (the meta-object code alone is enough: `--prepare` configures the dev
# preset and generates only the core library's, compiling nothing).
# CLANG_TIDY names another clang-tidy to run.
#
#   scripts/check-tidy.sh [--prepare] [--since REV]
#
# --since REV checks only what changed since the commit REV (committed or
# not): the changed .cpp files, and the .cpp file beside each changed header.
# The test command checks what changed since the commit named in
# scripts/tidy-checked-at, the last one whose whole tree passed; a commit that
# is not in the history (a shallow clone) means every file.
set -euo pipefail
cd "$(dirname "$0")/.."

since=
prepare=no
while [ $# -gt 0 ]; do
  case $1 in
    --since) since=${2:?--since needs a commit}; shift 2 ;;
    --prepare) prepare=yes; shift ;;
    *) echo "usage: scripts/check-tidy.sh [--prepare] [--since REV]" >&2; exit 2 ;;
  esac
done

export BUILD=build/dev
export TIDY=${CLANG_TIDY:-clang-tidy}
if [ "$prepare" = yes ]; then
  # Only the core library's meta-object code: the one .cpp file that includes
  # its own .moc (platform/MainQueue.cpp) is a core file, and the core library
  # links no other target of ours, so nothing is compiled. (Another target's
  # autogen step waits for the libraries that target links.)
  cmake --preset dev >/dev/null
  ninja -C "$BUILD" orbel_core_autogen >/dev/null
fi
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

if [ -n "$since" ]; then
  if ! git cat-file -e "$since^{commit}" 2>/dev/null; then
    echo "clang-tidy: commit $since is not in this history; checking every file."
  else
    declare -A changed=()
    while IFS= read -r path; do
      case $path in
        *.cpp) changed[$path]=1 ;;
        *.h) changed[${path%.h}.cpp]=1 ;;
      esac
    done < <(git diff --name-only "$since" -- src tools; git ls-files --others --exclude-standard -- src tools)
    kept=()
    for f in "${files[@]}"; do
      [ -z "${changed[$f]:-}" ] || kept+=("$f")
    done
    files=("${kept[@]}")
    if [ ${#files[@]} -eq 0 ]; then
      echo "clang-tidy: no C++ file of src/ or tools/ changed since $since."
      exit 0
    fi
  fi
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
