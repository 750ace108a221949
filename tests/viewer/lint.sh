#!/bin/sh
# lint.sh js|css|html FILE: lints one of the viewer page's files as what it
# is: the script with eslint (tools/qrbreplay/viewer/eslint.json), the style
# sheet with css-tree's lexer (lint_css.js), a written page with tidy. A
# machine without the tool skips (exit 77) and says which Debian package
# brings it.
set -u
kind=$1
file=$2
here=$(dirname "$0")
# Debian's node modules, also for a node that does not look there itself.
NODE_PATH=/usr/share/nodejs:/usr/lib/nodejs${NODE_PATH:+:$NODE_PATH}
export NODE_PATH

skip() {
  echo "SKIP: $1 is not installed (Debian package $2; scripts/install-deps.sh installs it)"
  exit 77
}

case $kind in
  js)
    command -v eslint > /dev/null || skip eslint eslint
    config=$(cd "$here/../../tools/qrbreplay/viewer" && pwd)/eslint.json
    # From the file's folder: this eslint refuses paths that climb out of it.
    cd "$(dirname "$file")" || exit 2
    exec eslint --no-eslintrc -c "$config" -f unix "$(basename "$file")"
    ;;
  css)
    command -v node > /dev/null || skip node nodejs
    node -e "require('css-tree')" 2> /dev/null || skip css-tree node-css-tree
    exec node "$here/lint_css.js" "$file"
    ;;
  html)
    command -v tidy > /dev/null || skip tidy tidy
    # -e: errors and warnings only; any is a failure.
    tidy -q -e --show-warnings yes "$file"
    status=$?
    [ $status -eq 0 ] || echo "$file: tidy found the problems above (status $status)"
    exit $status
    ;;
esac
echo "usage: lint.sh js|css|html FILE" >&2
exit 2
