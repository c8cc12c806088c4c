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
exec node --test --test-concurrency="${DALVO_E2E_JOBS:-2}" --test-timeout=240000 ./*.test.mjs
