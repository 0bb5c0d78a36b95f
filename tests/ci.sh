# CI's own script, .ci/run, run with cmake, ctest and apt-get replaced by stand-ins that record
# each call: it runs every workflow preset and each step that the developers' page names, with
# every tool required, and it stops with a failure, never "All checks passed", when any one of
# them fails.
#   ci.sh steps
. "$(dirname "$0")/lib.sh"
real_cmake=$(command -v cmake)
stubs=$scratch/stubs
mkdir "$stubs"
# Each stand-in logs its call, with whether the tools are required, and fails on the call that
# FAIL_AT names; cmake -P on the list of targets runs for real, as .ci/run reads it.
for tool in cmake ctest apt-get sudo; do
    cat >"$stubs/$tool" <<STUB
#!/bin/bash
if [ "$tool" = cmake ] && [ "\$1" = -P ] && [ "\$2" = cmake/targets.cmake ]; then exec "$real_cmake" "\$@"; fi
echo "$tool \$* [\${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-tools not required}]" >>"$scratch/calls"
[ -z "\${FAIL_AT:-}" ] || [ "$tool \$*" != "\$FAIL_AT" ] || exit 3
STUB
    chmod +x "$stubs/$tool"
done
# ci_run [<call that fails>]: .ci/run with the stand-ins, its output in $scratch/out.
ci_run() {
    rm -f "$scratch/calls"
    PATH=$stubs:$PATH FAIL_AT=${1:-} CI=true bash "$SOURCE_DIR/.ci/run" </dev/null >"$scratch/out" 2>&1
}

ci_run || fail ".ci/run failed with every step passing: $(tail -n 20 "$scratch/out")"
tail -n 1 "$scratch/out" | grep -qx '=== All checks passed' || fail ".ci/run ends with: $(tail -n 3 "$scratch/out")"
steps=$(grep -v '^apt-get \|^sudo ' "$scratch/calls")
# Every workflow preset, from CMake's own list of them.
workflows=$(cd "$SOURCE_DIR" && "$real_cmake" --list-presets=workflow | sed -n 's/^  "\([^"]*\)".*/\1/p')
[ -n "$workflows" ] || fail "no workflow presets listed"
for workflow in $workflows; do
    grep -q "^cmake --workflow --preset $workflow \[" <<<"$steps" || fail ".ci/run does not run the workflow $workflow"
done
for step in 'ctest --preset reproducible' 'cmake --build --preset release --target dist' \
    'cmake -P release/verify.cmake dist' 'ctest --preset fresh'; do
    grep -q "^$step \[" <<<"$steps" || fail ".ci/run does not run: $step"
done
! grep -v '\[1\]$' <<<"$steps" | grep . || fail "steps that run without every tool required: $(grep -v '\[1\]$' <<<"$steps")"
# Any step that fails fails the run.
while read -r step; do
    call=${step% \[*}
    ! ci_run "$call" || fail ".ci/run passed though '$call' failed"
    ! grep -q '=== All checks passed' "$scratch/out" || fail ".ci/run printed 'All checks passed' though '$call' failed"
done <<<"$steps"
echo ".ci/run runs the $(wc -w <<<"$workflows") workflows and $(wc -l <<<"$steps") steps, with every tool required, and fails when any fails"
