# The one configure step of the build scripts (sourced by run.sh, test.sh and
# windows/test.sh). Every build folder is configured with ccache, its paths taken relative
# to the work tree, so the scripts compile each object once and reuse each other's work,
# also across runs and fresh clones on this machine. CMake's output is kept back unless
# configuring fails; then it is shown, so that the reason can be read.

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# configure_build <folder> [cmake arguments...]
configure_build() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "configuring $dir failed (CMake's output above)" >&2
    return 1
  fi
  rm -f "$log"
}

# build/, the folder that run.sh starts the program from and test.sh tests: configured the
# same way by both, so neither recompiles what the other built.
configure_main_build() {
  # shellcheck disable=SC2086  # extra arguments are split on purpose
  configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QM_TEST_CMAKE_ARGS:-}
}
