#!/usr/bin/env bash
# The emulator for the cross-built tests: runs one Windows program with its
# arguments under wine, in a fresh prefix of its own, and ends with its status.
set -euo pipefail
source "$(dirname "$0")/wine.sh"
wine_start
trap wine_end EXIT
set +e
"$WINE" "$@"
rc=$?
set -e
exit $rc
