# CI's own script, .ci/run, run in a copy of the tree with cmake, ctest, apt-get and sudo replaced by
# stand-ins that record each call: it installs what is missing, runs every workflow preset and
# each step that the developers' page names, with every tool required; it stops with a failure,
# never "All checks passed", when any one of them fails; it names each check that was skipped;
# and it refuses to start without root or sudo.
#   ci.sh steps
. "$(dirname "$0")/lib.sh"
real_cmake=$(command -v cmake)
stubs=$scratch/stubs
tree=$scratch/tree
mkdir "$stubs" "$tree"
# What .ci/run reads: itself, the tools' table and its reader, and the list of targets; and the
# script that makes the release's throwaway key, a stand-in here too.
cp -r "$SOURCE_DIR/.ci" "$SOURCE_DIR/tests" "$SOURCE_DIR/cmake" "$tree/"
mkdir "$tree/release"
cat >"$tree/release/make_key.sh" <<STUB
#!/bin/bash
echo "make_key.sh \$* [\${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-tools not required}]" >>"$scratch/calls"
[ "make_key.sh \$*" != "\${FAIL_AT:-}" ] || exit 3
touch "\$1/signing-key.sec" "\$1/signing-key.gpg"
STUB
# Each stand-in logs its call, with whether the tools are required, and fails on the call that
# FAIL_AT names; ctest writes a JUnit file with a skipped check for the call that SKIP_AT names, as
# the test presets do; cmake -P on the list of targets runs for real, as .ci/run reads it; sudo
# runs the command it is given.
for tool in cmake ctest apt-get sudo; do
    cat >"$stubs/$tool" <<STUB
#!/bin/bash
if [ "$tool" = cmake ] && [ "\$1" = -P ] && [ "\$2" = cmake/targets.cmake ]; then exec "$real_cmake" "\$@"; fi
echo "$tool \$* [\${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-tools not required}]" >>"$scratch/calls"
if [ "$tool" = sudo ]; then while [[ \$1 == -* ]]; do shift; done; exec "\$@"; fi
[ -z "\${FAIL_AT:-}" ] || [ "$tool \$*" != "\$FAIL_AT" ] || exit 3
if [ -n "\${SKIP_AT:-}" ] && [ "$tool \$*" = "\$SKIP_AT" ]; then
    mkdir -p build/release
    printf '<testsuite>\\n<testcase name="reproducible.release" status="notrun">\\n<skipped message="SKIP_RETURN_CODE=77"/>\\n<system-out>SKIPPED: faketime not found\\n</system-out>\\n</testcase>\\n</testsuite>\\n' >build/release/reproducible.junit.xml
fi
STUB
    chmod +x "$stubs/$tool"
done
# ci_run [<call that fails>]: .ci/run with the stand-ins, its output in $scratch/out.
ci_run() {
    rm -f "$scratch/calls"
    rm -rf "$tree/build"
    PATH=$stubs:$PATH FAIL_AT=${1:-} CI=true bash "$tree/.ci/run" </dev/null >"$scratch/out" 2>&1
}

ci_run || fail ".ci/run failed with every step passing: $(tail -n 20 "$scratch/out")"
tail -n 1 "$scratch/out" | grep -qx '=== All checks passed; none was skipped' || fail ".ci/run ends with: $(tail -n 3 "$scratch/out")"
steps=$(grep -v '^apt-get \|^sudo ' "$scratch/calls")
# Every workflow preset, from CMake's own list of them.
workflows=$(cd "$SOURCE_DIR" && "$real_cmake" --list-presets=workflow | sed -n 's/^  "\([^"]*\)".*/\1/p')
[ -n "$workflows" ] || fail "no workflow presets listed"
for workflow in $workflows; do
    grep -q "^cmake --workflow --preset $workflow \[" <<<"$steps" || fail ".ci/run does not run the workflow $workflow"
done
for step in 'ctest --preset reproducible' 'cmake --preset release .*-DVOWEL_CASE_FILTER_SIGNING_KEY=[^ ]*/signing-key.sec' \
    'cmake --build --preset release --target dist' 'cmake -DPUBLIC_KEY=[^ ]*/signing-key.gpg -P release/verify.cmake dist' \
    'ctest --preset fresh'; do
    grep -q "^$step \[" <<<"$steps" || fail ".ci/run does not run: $step"
done
! grep -v '\[1\]$' <<<"$steps" | grep . || fail "steps that run without every tool required: $(grep -v '\[1\]$' <<<"$steps")"
# A check that was skipped is named, with its reason, before the last line, which says so.
SKIP_AT='ctest --preset reproducible' ci_run || fail ".ci/run failed with a check skipped: $(tail -n 20 "$scratch/out")"
grep -qx 'reproducible: reproducible.release: faketime not found' "$scratch/out" ||
    fail ".ci/run does not name the check that was skipped: $(tail -n 5 "$scratch/out")"
tail -n 1 "$scratch/out" | grep -qx '=== All checks passed; skipped: 1, as listed above' ||
    fail ".ci/run ends with: $(tail -n 1 "$scratch/out")"
# A missing tool is installed: with a table that names tools which are not there, a command and a
# package, .ci/run asks apt for their packages, by their names.
printf 'no-such-tool-for-ci no-such-package-for-ci\npkg:no-such-package-of-ci no-such-package-of-ci\n' >>"$tree/cmake/tools.txt"
ci_run || fail ".ci/run failed with a tool to install: $(tail -n 20 "$scratch/out")"
installed=$(sed -n 's/^apt-get .*install \(.*\) \[.*/\1/p' "$scratch/calls" | tr ' ' '\n' | grep -v '^-')
for package in no-such-package-for-ci no-such-package-of-ci; do
    grep -qx "$package" <<<"$installed" || fail ".ci/run does not install the missing tool's package $package: $(grep apt-get "$scratch/calls")"
done
cp "$SOURCE_DIR/cmake/tools.txt" "$tree/cmake/tools.txt"
# Any step that fails fails the run.
while read -r step; do
    call=${step% \[*}
    ! ci_run "$call" || fail ".ci/run passed though '$call' failed"
    ! grep -q '=== All checks passed' "$scratch/out" || fail ".ci/run printed 'All checks passed' though '$call' failed"
done <<<"$steps"
# Without root or sudo, it stops at once, saying what it needs.
if as_nobody_possible; then
    # A PATH with what the script needs before it looks for sudo, and no sudo.
    rm "$stubs/sudo"
    for tool in dirname id; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
    chmod -R a+rX "$scratch"
    ! setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$stubs" HOME=/nonexistent \
        "$BASH" "$tree/.ci/run" </dev/null >"$scratch/out" 2>&1 || fail ".ci/run ran without root or sudo"
    grep -q 'run it as root, or as a user who may use sudo' "$scratch/out" || fail ".ci/run without root or sudo says: $(cat "$scratch/out")"
fi
echo ".ci/run runs the $(wc -w <<<"$workflows") workflows and $(wc -l <<<"$steps") steps, with every tool required, names what was skipped, and fails when any fails"
