#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares the ABI of the shared libraries a build made (liborvex and liborvex-sim: the C
# interface and the public C++ API) with the baseline committed under abi/.
#   scripts/abi_check.sh BUILD-DIR            fails on any difference at all
#   scripts/abi_check.sh --update BUILD-DIR   writes the build's ABI as the new baseline
# BUILD-DIR is a build with debug information (RelWithDebInfo, as scripts/test.sh makes):
# a shared build's src/lib*.so, or the copies a static build links for the exports check
# (tests/exports/, target orvex_exports_check).
#
# The ABI is written with abidw (Debian: abigail-tools) from the library and the public
# headers, without private types, locations or this machine's paths, and compared with
# abidiff, harmless changes included: an addition fails too until the baseline is updated,
# so that every change to the ABI is a deliberate one, seen in review.
set -euo pipefail
cd "$(dirname "$0")/.."
update=false
if [ "${1:-}" = "--update" ]; then
  update=true
  shift
fi
build=${1:?usage: scripts/abi_check.sh [--update] BUILD-DIR}
build=$(cd "$build" && pwd)
command -v abidw >/dev/null && command -v abidiff >/dev/null ||
  { echo "abidw and abidiff are missing (Debian package abigail-tools; scripts/deps.sh installs it)"; exit 2; }
# The source tree the build compiled: its path is in the debug information, and is taken out.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")

library() {  # the shared library lib$1.so of the build
  local dir
  for dir in "$build/src" "$build/tests/exports"; do
    if [ -e "$dir/lib$1.so" ]; then
      echo "$dir/lib$1.so"
      return
    fi
  done
  echo "no shared lib$1.so in $build: build the target orvex_exports_check (static build) or orvex (shared build)" >&2
  exit 2
}

abi_of() {  # writes the ABI of the library $1 to $2
  # (grep reads all of readelf's output: with -q it would stop early, and pipefail would
  # take readelf's broken pipe for a failure)
  if ! readelf -S "$1" | grep '\.debug_info' >/dev/null; then
    echo "$1 has no debug information: build with -g (CMAKE_BUILD_TYPE=RelWithDebInfo)" >&2
    exit 2
  fi
  abidw --headers-dir include --headers-dir "$build/include" --drop-private-types \
    --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
    --type-id-style hash --out-file "$2.raw" "$1"
  sed "s|path='$source_dir/|path='|g" "$2.raw" >"$2"
  rm "$2.raw"
  if grep -q "path='/" "$2"; then
    echo "the ABI of $1 still names a path of this machine:" >&2
    grep -o "path='/[^']*'" "$2" | head -3 >&2
    exit 2
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for name in orvex orvex-sim; do
  lib=$(library "$name")
  baseline=abi/lib$name.abi
  abi_of "$lib" "$work/lib$name.abi"
  if $update; then
    mkdir -p abi
    cp "$work/lib$name.abi" "$baseline"
    echo "$baseline: written from ${lib#"$build"/}"
    continue
  fi
  if [ ! -f "$baseline" ]; then
    echo "no baseline $baseline"
    failed+=("$name")
    continue
  fi
  status=0
  report=$(abidiff --harmless "$baseline" "$work/lib$name.abi" 2>&1) || status=$?
  if [ "$status" -eq 0 ] && [ -z "$report" ]; then
    echo "lib$name: the ABI is the baseline's ($baseline)"
    continue
  fi
  failed+=("$name")
  echo "lib$name: the ABI differs from $baseline (abidiff exit status $status):"
  echo "$report"
  if ((status & 8)); then
    echo "lib$name: abidiff rates the change INCOMPATIBLE: programs built against the baseline break."
  else
    # abidiff rates only removals as incompatible: a parameter or return type that changed
    # shows as "Changed" and breaks callers all the same.
    echo "lib$name: read the report: an addition is compatible, a changed type of a parameter, a return or a field is not."
  fi
done

if ((${#failed[@]})); then
  cat <<EOF

The ABI of ${failed[*]/#/lib} is not the one recorded under abi/. If the change is meant:
  - an incompatible one needs a new major version (it changes the SONAME);
  - an addition to the C interface raises ORVEX_API_VERSION in include/orvex/orvex.h;
  - refresh the baseline: scripts/abi_check.sh --update ${1}
  - and add a line to CHANGELOG.md under Unreleased saying what changed in the ABI.
EOF
  exit 1
fi
