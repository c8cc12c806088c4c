#!/bin/sh
# A smoke set of the page's tests against the Windows build under Wine
# (scripts/windows/wine-run): a blocking status shows its overlay, a gate is
# tested and Connect's link reaches its handler, the cache is downloaded and
# extracted, a key binding is saved. The launcher is DALVO_LAUNCHER, default
# ../../build-windows/dalvo-launcher.exe; the harness (lib/harness.mjs) runs
# an .exe through Wine. Needs Debian's chromium.
set -eu
cd "$(dirname "$0")"
DALVO_LAUNCHER=$(realpath "${DALVO_LAUNCHER:-../../build-windows/dalvo-launcher.exe}")
export DALVO_LAUNCHER

if [ ! -x "${DALVO_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "run-windows.sh: chromium is missing (apt-get install -y chromium)" >&2
  exit 1
fi
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

# Connect hands fivem:// links to the handler the user's Windows has for
# them; here, for this run, cmd.exe appending the link to the file that the
# launcher's DALVO_E2E_LINKS names (lib/gate_hosts.mjs). Wine 8's shell looks
# in HKEY_CLASSES_ROOT only, so it goes there as well as to the user's classes.
wine_run=../../scripts/windows/wine-run
scratch=$(mktemp -d)
handler='C:\\windows\\system32\\cmd.exe /c >>%DALVO_E2E_LINKS% echo %1'
{
  echo REGEDIT4
  for key in 'HKEY_CURRENT_USER\Software\Classes\fivem' 'HKEY_CLASSES_ROOT\fivem'; do
    printf '\n[%s]\n@="URL:FiveM"\n"URL Protocol"=""\n' "$key"
    printf '\n[%s\\shell\\open\\command]\n@="%s"\n' "$key" "$handler"
  done
} >"$scratch/add.reg"
printf 'REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\Classes\\fivem]\n\n[-HKEY_CLASSES_ROOT\\fivem]\n' >"$scratch/remove.reg"
regedit() {
  "$wine_run" regedit /s "Z:$(printf '%s' "$scratch/$1" | tr / '\\')" </dev/null >/dev/null 2>&1
}
trap 'regedit remove.reg; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
regedit add.reg

# The smoke set, by test name; one file at a time, as run.sh does.
node --test --test-concurrency=1 --test-timeout=240000 \
  --test-name-pattern='^each blocking verdict shows its own card' \
  --test-name-pattern='^one gate: full test, best gate, Quick Connect' \
  --test-name-pattern='^probe, download with pause and resume, extraction' \
  --test-name-pattern='^bindings, bundle, nickname and booster' \
  overlay.test.mjs gate.test.mjs cache.test.mjs settings.test.mjs
