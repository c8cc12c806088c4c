#!/bin/sh
# The Windows setup's test under Wine: builds the setup and the portable zip
# with scripts/package-windows, and a second setup of the same build under the
# next patch version (DALVO_PACKAGE_VERSION) for the upgrade, then runs
# windows.test.mjs in a Wine prefix and a home folder of its own (Wine links
# the profile's Desktop to $HOME), both removed afterwards together with that
# prefix's Wine server. Uses the page tests' helpers and node modules.
set -eu
cd "$(dirname "$0")"
if [ ! -d ../e2e/node_modules ]; then
  (cd ../e2e && npm ci --no-audit --no-fund)
fi

scratch=$(mktemp -d)
stop_wine() {
  # The prefix's server, and every program still running in it, ends here;
  # nothing of it stays behind to hold this run's output.
  WINEPREFIX="$scratch/wine" wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

made=$(bash ../../scripts/package-windows)
DALVO_SETUP=$(echo "$made" | sed -n 1p)
DALVO_PORTABLE_ZIP=$(echo "$made" | sed -n 2p)
version=$(basename "$DALVO_SETUP" .exe | sed 's/^dalvo-launcher-setup-//')
next=$(echo "$version" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }')
DALVO_SETUP_NEXT=$(DALVO_PACKAGE_VERSION="$next" DALVO_PACKAGE_OUT="$scratch/next" \
  bash ../../scripts/package-windows | sed -n 1p)
# The harness reads DALVO_LAUNCHER to know that the launcher is a Windows
# build (its status host's certificate then names 127.0.0.1 as a DNS name).
DALVO_LAUNCHER="$(dirname "$DALVO_SETUP")/dalvo-launcher.exe"
export DALVO_SETUP DALVO_SETUP_NEXT DALVO_PORTABLE_ZIP DALVO_LAUNCHER

mkdir "$scratch/home"
HOME="$scratch/home" DALVO_WINEPREFIX="$scratch/wine" \
  node --test --test-timeout=300000 ./windows.test.mjs
