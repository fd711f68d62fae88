#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The soak with race traffic (the reader reads, reports its battery and exports by itself
# while the host scans and writes contacts), then the race benchmark, on an existing build
# directory: scripts/race-soak.sh build/plain. Fails on any message of the reader that the
# host did not hear exactly once, or any report the reader gave no cause for; the session's
# start value in the table replays it (orvex_soak --race --sessions 1 --start S --trace).
# The first run is played again through the C seam (orvex_soak --through-c-seam) and must
# give the same table. The benchmark prints its ratio; no figure of it is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: scripts/race-soak.sh BUILD_DIR (an existing plain build)}
sessions=${RACE_SOAK_SESSIONS:-10000}
overlapping=${RACE_SOAK_OVERLAP_SESSIONS:-2000}

cmake --build "$dir" --target orvex_soak race_bench
soak="$dir/bench/soak/orvex_soak"

# Both runs print their tables, whatever the first one found.
failed=()
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
"$soak" --race --sessions "$sessions" --no-checks | tee "$tables/direct" ||
    failed+=("$sessions sessions at 5 % drops, doubles and garbage")
# The same sessions with the link on the C host platform: the same table, or the seam changed
# an outcome.
"$soak" --race --sessions "$sessions" --no-checks --through-c-seam |
    grep -v '^link through the C host platform$' >"$tables/seam" ||
    failed+=("$sessions sessions through the C seam")
diff "$tables/direct" "$tables/seam" ||
    failed+=("the same $sessions sessions through the C seam (the tables differ: diff above)")
"$soak" --race --overlap --sessions "$overlapping" --start $((sessions + 1)) --no-checks ||
    failed+=("$overlapping sessions with overlapping host calls")
"$dir/bench/race_bench"
if ((${#failed[@]})); then
    for what in "${failed[@]}"; do echo "race soak: violations in $what (table above)" >&2; done
    exit 1
fi
