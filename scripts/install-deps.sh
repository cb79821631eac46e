#!/usr/bin/env bash
# Installs everything Tollvane needs on a fresh Debian 12 machine (run as root).
# Idempotent: packages already present and a cached libssh build are reused.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${TOLLVANE_CACHE:=/var/cache/tollvane-build}"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libz-mingw-w64-dev
  wine wine64 xvfb xauth
  googletest nlohmann-json3-dev libssh-gcrypt-dev libgcrypt20-dev libcrypt-dev
  openssh-client openssh-server openssh-sftp-server sshpass openssl
  python3-paramiko python3-pytest python3-bcrypt
  clang libclang-rt-14-dev dpkg-dev quilt tmux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Source entries derived from the machine's own Debian binary entries, so that
# libssh's source package can be fetched from wherever this machine gets Debian.
src_list=/etc/apt/sources.list.d/tollvane-deb-src.sources
if [ ! -f "$src_list" ]; then
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'debian-archive-keyring' "$f" || continue
    sed -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed -e 's/^deb[[:space:]]/deb-src /' \
      >/etc/apt/sources.list.d/tollvane-deb-src.list || true
  fi
  if [ -s "$tmp" ]; then cp "$tmp" "$src_list"; fi
  rm -f "$tmp"
  missing+=(__update__)
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  pkgs=()
  for p in "${missing[@]}"; do [ "$p" = __update__ ] || pkgs+=("$p"); done
  if [ ${#pkgs[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
  fi
fi

"$here/build-libssh-mingw.sh"
