#!/usr/bin/env bash
# Builds the Windows program and runs the SFTP server under Wine in the
# foreground ("tollvane run") on the default data directory
# (C:\ProgramData\Tollvane in the project's Wine prefix). On first use it
# writes the default configuration and adds the account "demo"; set
# TOLLVANE_DEMO_PASSWORD to choose its password, otherwise one is made up and
# printed. Connect with:  sftp -P 2222 demo@127.0.0.1
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
cmake --preset windows >/dev/null
cmake --build --preset windows --target tollvane
. scripts/wine-env.sh
tollvane_wine_prepare

tollvane() { wine build/windows/tollvane.exe "$@"; }
data_dir="$WINEPREFIX/drive_c/ProgramData/Tollvane"
[ -f "$data_dir/tollvane.json" ] || tollvane config init
if ! tollvane userlist 2>/dev/null | grep -q '^demo '; then
  password=${TOLLVANE_DEMO_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}
  tollvane useradd demo --password "$password"
  [ -n "${TOLLVANE_DEMO_PASSWORD:-}" ] || echo "Password of the account demo: $password"
fi
exec wine build/windows/tollvane.exe run
