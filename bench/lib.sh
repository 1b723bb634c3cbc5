# The set-up every benchmark script shares; source it first:
#   . "$(dirname "$0")/lib.sh"
# It turns on -euo pipefail, sets $root (the repository, which becomes the
# working directory) and $build (BUILD_DIR, default build-bench/, made
# absolute), and gives
#   bench_configure [OPTION..]  configures $build in Release, without the
#                               sanitizers and the tests, with the options
#   bench_build TARGET..        builds the targets there (BUILD_JOBS, default 3)
#   bench_tmp PREFIX            makes $tmp, removed at exit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build-bench}
case $build in /*) ;; *) build=$root/$build ;; esac
bench_configure() {
  # Explicit settings: the same directory may have been configured for tests.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_SANITIZE=OFF -DTOLVEX_TESTS=OFF "$@" >/dev/null
}
bench_build() {
  cmake --build "$build" -j "${BUILD_JOBS:-3}" --target "$@" >/dev/null
}
bench_tmp() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1_XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
}
