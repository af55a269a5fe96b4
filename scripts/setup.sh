#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that this machine
# lacks. Runs apt-get as root, or through sudo when that is available;
# otherwise names the packages and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r check package; do
  case $check in
    '' | '#'*) continue ;;
    cmd:*) command -v "${check#cmd:}" >/dev/null 2>&1 && continue ;;
    *) compgen -G "$check" >/dev/null && continue ;;
  esac
  missing+=("$package")
done <scripts/packages.txt

[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "setup: not root and no sudo; install these Debian packages: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update </dev/null
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
