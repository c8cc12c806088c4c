#!/bin/sh
# The page's tests: helpers under node, then the real launcher (browser mode)
# driven through headless Chromium. Needs Debian's chromium and a built
# launcher (DALVO_LAUNCHER, default ../../build/dalvo-launcher) with the
# demo program, dalvo-demo, built beside it.
set -eu
cd "$(dirname "$0")"

if [ ! -x "${DALVO_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "run.sh: chromium is missing (apt-get install -y chromium)" >&2
  exit 1
fi
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

# Every *.test.mjs here, two files at a time (DALVO_E2E_JOBS): each starts
# Chromium and launchers of its own, and much of a file's time is spent
# waiting on them (163 s one at a time, 119 s two at a time on 2 cores).
# The files that start a program named FiveM.exe run afterwards, one at a
# time: the launcher looks for FiveM system-wide, and every other page test
# expects none (a running FiveM refuses saves).
alone="procs.test.mjs mods-diag.test.mjs"
together=""
for file in ./*.test.mjs; do
  case " $alone " in *" ${file#./} "*) ;; *) together="$together $file" ;; esac
done
status=0
# shellcheck disable=SC2086 # the lists are file names without spaces
node --test --test-concurrency="${DALVO_E2E_JOBS:-2}" --test-timeout=240000 $together || status=$?
# shellcheck disable=SC2086
node --test --test-concurrency=1 --test-timeout=240000 $alone || status=$?
exit "$status"
