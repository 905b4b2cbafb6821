#!/bin/sh
# Prepares a unit root: the unit's folders and the files that ship with the
# unit (default tables and resources). Used by scripts/run.sh and the tests.
#   prepare-root.sh <root> [build dir]
set -eu
ROOT=$1
BUILD=${2:-build/run}
mkdir -p "$ROOT/dev" "$ROOT/tmp" "$ROOT/var" "$ROOT/sim" \
         "$ROOT/mnt/nand1-1" "$ROOT/mnt/nand1-2" "$ROOT/mnt/sdcard"
: "$BUILD"
