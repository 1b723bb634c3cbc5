#!/bin/bash
# Renders the pictures of the samples' screens in samples/README.md again:
# runs the samples' terminal tests (tmux, dsrv --tty, the colours captured)
# of a test build, which render what a person sees at their chosen moments
# through peers/dsrv/tests/ansi_svg.sh, and keeps those pictures in
# samples/pictures/ (dark, and -light for a light palette).
#   samples/pictures.sh [BUILD_DIR]   (default build/, a test build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
mkdir -p "$here/pictures"
export TTY_PICTURES=$here/pictures
cd "$build"
ctest --output-on-failure -R '^(display_tty_sample|display_form_tty|display_menu_tty|debugger_session_tty)$'
ls -1 "$TTY_PICTURES"
