#!/bin/sh
# Prepares a unit root: the unit's folders and the files that ship with the
# unit (default tables and resources). Used by scripts/run.sh and the tests.
#   prepare-root.sh <root> [build dir]
set -eu
ROOT=$1
BUILD=${2:-build/run}
mkdir -p "$ROOT/dev" "$ROOT/tmp" "$ROOT/var" "$ROOT/sim" \
         "$ROOT/mnt/nand1-1" "$ROOT/mnt/nand1-2" "$ROOT/mnt/sdcard"
# The board has a real-time clock: the platform layer serves /dev/rtc0 from
# the unit's virtual clock when this marker is there.
touch "$ROOT/dev/rtc0"

# The factory parameter file, built from the parameter catalogue. It ships
# with the unit and the unit never writes it, so it is made afresh each time.
MAKE_DEFAULT="$BUILD/tools/make_io_default/make_io_default"
if [ -x "$MAKE_DEFAULT" ]; then
    "$MAKE_DEFAULT" "$ROOT/mnt/nand1-2/io_data_default_table.csv"
else
    echo "prepare-root: $MAKE_DEFAULT is not built: the unit runs without factory parameters" >&2
fi
