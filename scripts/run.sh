#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine on the default data
# directory (C:\ProgramData\Tollvane inside the project's Wine prefix).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
cmake --preset windows >/dev/null
cmake --build --preset windows --target tollvane
. scripts/wine-env.sh
tollvane_wine_prepare

tollvane() { wine build/windows/tollvane.exe "$@"; }
tollvane config init || true
tollvane config show
