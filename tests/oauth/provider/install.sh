#!/bin/bash
# install.sh SOURCE-DIR DEST-DIR
#
# Installs the tests' OpenID provider into DEST-DIR (in the build tree,
# never the source tree): provider.mjs, package.json and package-lock.json
# from SOURCE-DIR, and with `npm ci` exactly the packages the lock file
# pins, fresh on every run, from the npm registry (the one time the tests
# use the network; nothing of the packages runs at install time). Exit 77
# (skipped) where node or npm is missing; under CI=true that is a failure.
set -euo pipefail
src=${1:?usage: install.sh SOURCE-DIR DEST-DIR}
dest=${2:?usage: install.sh SOURCE-DIR DEST-DIR}
# shellcheck source=../../support/need.sh
source "$(dirname "$0")/../../support/need.sh"
need node npm

mkdir -p -- "$dest"
cp -- "$src/provider.mjs" "$src/package.json" "$src/package-lock.json" "$dest/"
cd -- "$dest"
# --ignore-scripts: no package's install script runs here.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=warn
node --input-type=module -e "await import('oidc-provider')"
echo "installed oidc-provider $(node -p "require('./node_modules/oidc-provider/package.json').version") in $dest"
