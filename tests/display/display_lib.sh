# The set-up that the display cases with one program share, sourced after
# e2e_lib.sh with tolvex, dsrv, objasm and samples set:
#   display_init PREFIX PROG.S..  $tmp with the sample installation $zre
#                                 and these programs, its environment
#                                 exported, $transcript and $script named
#   display_mode MODE             dsrv's options ${uni[@]} and tolvex's
#                                 ${opt[@]} for plain or unicode (-dsunicode)
display_init() {
  e2e_init "$1"
  shift
  SAMPLE_EXTRA_PROGS="$*" bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null ||
    { echo "sample installation failed"; exit 1; }
  export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20
  unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
  transcript=$tmp/transcript
  script=$tmp/script
}
display_mode() {
  uni=(--timeout 60) opt=()
  if [ "$1" = unicode ]; then uni+=(--unicode) opt=(-dsunicode); fi
}
