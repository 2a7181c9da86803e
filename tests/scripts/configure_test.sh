#!/usr/bin/env bash
# scripts/configure.sh: one configure step for build/ in run.sh and test.sh, with ccache, whose
# output is shown when configuring fails. A stand-in for cmake records its arguments.
set -euo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$FAKE_CMAKE_LOG"
echo "-- progress that nobody needs to read"
if [ -n "${FAKE_CMAKE_FAIL:-}" ]; then
  echo "CMake Error at CMakeLists.txt:3 (project): No CMAKE_CXX_COMPILER could be found." >&2
  exit 1
fi
FAKE
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH" FAKE_CMAKE_LOG="$work/calls"
failures=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}

# Success: quiet, with the cache launcher and the cache's path settings.
out=$(cd "$source_dir" && unset QM_TEST_CMAKE_ARGS && source scripts/configure.sh && configure_main_build 2>&1 &&
  echo "CCACHE_BASEDIR=$CCACHE_BASEDIR CCACHE_NOHASHDIR=$CCACHE_NOHASHDIR")
check "a successful configure prints nothing" '[ "$out" = "CCACHE_BASEDIR=$source_dir CCACHE_NOHASHDIR=1" ]'
check "build/ is configured with ccache" \
  'grep -qx -- "-S . -B build -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo" "$work/calls"'

# Failure: CMake's own output is shown and the step fails.
status=0
err=$(cd "$source_dir" && source scripts/configure.sh && FAKE_CMAKE_FAIL=1 configure_build build-x 2>&1 >/dev/null) ||
  status=$?
check "a failed configure fails" '[ "$status" -ne 0 ]'
check "a failed configure shows CMake's error" 'grep -q "No CMAKE_CXX_COMPILER could be found" <<<"$err"'
check "a failed configure names the folder" 'grep -q "configuring build-x failed" <<<"$err"'

# Every script configures through the shared step, so build/ is configured one way only.
for script in scripts/run.sh scripts/test.sh scripts/windows/test.sh; do
  check "$script configures only through scripts/configure.sh" '! grep -nE "^[^#]*cmake +-S" "$source_dir/$script"'
  check "$script sources scripts/configure.sh" 'grep -q "^source scripts/configure.sh" "$source_dir/$script"'
done
for script in scripts/run.sh scripts/test.sh; do
  check "$script configures build/ with the shared step" 'grep -q "^configure_main_build$" "$source_dir/$script"'
done

[ "$failures" -eq 0 ] && echo "configure step: all checks passed"
exit "$failures"
