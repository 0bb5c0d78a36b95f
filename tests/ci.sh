# CI's own script, .ci/run, run in a copy of the tree with cmake, ctest, apt-get and sudo replaced by
# stand-ins that record each call: it installs what is missing, runs every workflow preset and
# each step that the developers' page names, with every tool required, as root and through sudo;
# it stops with a failure, never "All checks passed", when any one of them fails; it waits for
# another apt's locks; it names each check that was skipped; it stops first on a disk with less
# free than it needs, as df gives it in GiB; and it refuses to start without root or sudo. The
# check of the steps is itself shown a .ci/run that lacks one. Last, a check that a command ends
# is ended by the checks' library, with that command's status.
#   ci.sh steps
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
real_cmake=$(command -v cmake)
stubs=$scratch/stubs
tree=$scratch/tree
mkdir "$stubs" "$tree"
# What .ci/run reads: itself, the tools' table and its reader, and the list of targets; and the
# script that makes the release's throwaway key, a stand-in here too.
cp -r "$SOURCE_DIR/.ci" "$SOURCE_DIR/tests" "$SOURCE_DIR/cmake" "$tree/"
need git
mkdir "$tree/release"
cat >"$tree/release/release.py" <<STUB
#!/bin/bash
echo "release/release.py \$* [\${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-tools not required}]" >>"$scratch/calls"
[ "release/release.py \$*" != "\${FAIL_AT:-}" ] || exit 3
[ "\$1" != key ] || touch "\$2/signing-key.sec" "\$2/signing-key.gpg"
STUB
chmod +x "$tree/release/release.py"
# A commit of its own, as a clone has.
git -C "$tree" init -q && git -C "$tree" add -A &&
    git -C "$tree" -c user.name=check -c user.email=check@example.org commit -qm 'The tree of CI' || fail "git cannot commit the tree"
# Each stand-in logs its call, with whether the tools are required, and fails on the call that
# FAIL_AT names; ctest writes a JUnit file with a skipped check for the call that SKIP_AT names, as
# the test presets do; cmake -P on the lists of targets and of tools runs for real, as .ci/run reads them; sudo
# runs the command it is given, with only the variables that it is asked to keep, as sudo's
# defaults keep no others, but the stand-ins' own; apt-get, while another apt holds its locks (LOCKED), fails an update
# that many times and an install that does not wait; sleep only counts.
for tool in cmake ctest apt-get sudo sleep; do
    cat >"$stubs/$tool" <<STUB
#!/bin/bash
if [ "$tool" = cmake ] && [[ " \$* " == *"/cmake/targets.cmake "* || " \$* " == *"/cmake/tools.cmake "* ]]; then exec "$real_cmake" "\$@"; fi
echo "$tool \$* [\${VOWEL_CASE_FILTER_REQUIRE_TOOLS:-tools not required}]" >>"$scratch/calls"
if [ "$tool" = sudo ]; then
    kept=(PATH="\$PATH")
    for name in FAIL_AT SKIP_AT LOCKED; do [ -z "\${!name+set}" ] || kept+=("\$name=\${!name}"); done
    while [[ \$1 == -* ]]; do
        if [[ \$1 == --preserve-env=* ]]; then
            for name in \$(tr , ' ' <<<"\${1#*=}"); do [ -z "\${!name+set}" ] || kept+=("\$name=\${!name}"); done
        fi
        shift
    done
    exec env -i "\${kept[@]}" "\$@"
fi
[ "$tool" != sleep ] || exit 0
if [ "$tool" = apt-get ] && [ -n "\${LOCKED:-}" ]; then
    if [[ " \$* " == *" update "* ]] && [ "\$(grep -c '^apt-get .*update' "$scratch/calls")" -le "\$LOCKED" ]; then exit 100; fi
    if [[ " \$* " == *" install "* ]] && [[ " \$* " != *" DPkg::Lock::Timeout="[1-9]* ]]; then exit 100; fi
fi
[ -z "\${FAIL_AT:-}" ] || [ "$tool \$*" != "\$FAIL_AT" ] || exit 3
if [ -n "\${SKIP_AT:-}" ] && [ "$tool \$*" = "\$SKIP_AT" ]; then
    mkdir -p build/release
    printf '<testsuite>\\n<testcase name="reproducible.release" status="notrun">\\n<skipped message="SKIP_RETURN_CODE=77"/>\\n<system-out>SKIPPED: faketime not found\\n</system-out>\\n</testcase>\\n</testsuite>\\n' >build/release/reproducible.junit.xml
fi
STUB
    chmod +x "$stubs/$tool"
done
# stand_in_df <folder> <GiB>: a df there of a disk with that much free, which it gives in the
# unit asked for (-B<size>), rounded up, as df gives it.
stand_in_df() {
    cat >"$1/df" <<SCRIPT
#!/bin/bash
bytes=\$(($2 << 30)) unit=1024
for argument; do [[ \$argument != -B* ]] || unit=\${argument#-B}; done
case \$unit in *G) unit=\$((\${unit%G} << 30)) ;; *M) unit=\$((\${unit%M} << 20)) ;; *K) unit=\$((\${unit%K} << 10)) ;; esac
printf 'Avail\\n%s\\n' \$(((bytes + unit - 1) / unit))
SCRIPT
    chmod +x "$1/df"
}
# The disk is never what these runs are about: a stand-in df gives room for any.
stand_in_df "$stubs" 1000
# ci_run [<call that fails>]: .ci/run with the stand-ins, its output in $scratch/out.
ci_run() {
    rm -f "$scratch/calls"
    rm -rf "$tree/build"
    PATH=$stubs:$PATH FAIL_AT=${1:-} CI=true bash "$tree/.ci/run" </dev/null >"$scratch/out" 2>&1
}

# Every workflow preset, from CMake's own list of them.
workflows=$(cd "$SOURCE_DIR" && "$real_cmake" --list-presets=workflow | sed -n 's/^  "\([^"]*\)".*/\1/p')
[ -n "$workflows" ] || fail "no workflow presets listed"
# missing_steps: what the calls of the last run lack, a line each: a workflow, or a step that the
# developers' page names, that did not run, or a step that ran without every tool required.
missing_steps() {
    local steps workflow step
    steps=$(grep -v '^apt-get \|^sudo \|^sleep ' "$scratch/calls")
    for workflow in $workflows; do
        grep -q "^cmake --workflow --preset $workflow \[" <<<"$steps" || echo "the workflow $workflow"
    done
    for step in 'cmake --build --preset sanitize --target bench_live bench_floor' 'ctest --preset reproducible' \
        'cmake --preset release .*-DVOWEL_CASE_FILTER_SIGNING_KEY=[^ ]*/signing-key.sec' \
        'cmake --build --preset release --target dist' 'release/release.py verify --key [^ ]*/signing-key.gpg dist' \
        'release/release.py publish --signing-key [^ ]*/signing-key.sec --key [^ ]*/signing-key.gpg --output build/repository dist' \
        'release/release.py check-repository --key [^ ]*/signing-key.gpg build/repository dist' 'ctest --preset fresh'; do
        grep -q "^$step \[" <<<"$steps" || echo "the step $step"
    done
    grep -v '\[1\]$' <<<"$steps" | sed 's/^/without every tool required: /' || true
}

ci_run || fail ".ci/run failed with every step passing: $(tail -n 20 "$scratch/out")"
tail -n 1 "$scratch/out" | grep -qx '=== All checks passed; none was skipped' || fail ".ci/run ends with: $(tail -n 3 "$scratch/out")"
missing=$(missing_steps)
[ -z "$missing" ] || fail ".ci/run does not run: $missing"
steps=$(grep -v '^apt-get \|^sudo \|^sleep ' "$scratch/calls")
# A .ci/run without one workflow, whose name begins another's, is found out.
cp "$tree/.ci/run" "$scratch/run"
grep -vx 'cmake --workflow --preset tidy' "$scratch/run" >"$tree/.ci/run"
ci_run || fail ".ci/run without tidy failed: $(tail -n 20 "$scratch/out")"
[ "$(missing_steps)" = "the workflow tidy" ] || fail "a .ci/run without the workflow tidy lacks, as found: $(missing_steps)"
cp "$scratch/run" "$tree/.ci/run"
# On a disk with too little room, it stops first, saying how much it needs: a stand-in df.
mkdir "$scratch/small"
stand_in_df "$scratch/small" 3
rm -f "$scratch/calls"
! PATH=$scratch/small:$stubs:$PATH CI=true bash "$tree/.ci/run" </dev/null >"$scratch/out" 2>&1 || fail ".ci/run ran with 3 GiB of disk"
grep -q 'CI needs about [0-9]* GiB of free disk for its build folders and roots, and .* has 3 GiB free' "$scratch/out" ||
    fail ".ci/run with 3 GiB of disk says: $(cat "$scratch/out")"
[ ! -s "$scratch/calls" ] || fail ".ci/run with 3 GiB of disk ran: $(cat "$scratch/calls")"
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
# While another apt holds its locks, the update is tried again, and the install waits.
LOCKED=3 ci_run || fail ".ci/run did not wait for apt's locks; its calls of apt-get: $(grep '^apt-get' "$scratch/calls")"
grep -q '^apt-get .*install .*no-such-package-for-ci' "$scratch/calls" || fail ".ci/run installed nothing while apt was locked"
cp "$SOURCE_DIR/cmake/tools.txt" "$tree/cmake/tools.txt"
# Any step that fails fails the run.
while read -r step; do
    call=${step% \[*}
    ! ci_run "$call" || fail ".ci/run passed though '$call' failed"
    ! grep -q '=== All checks passed' "$scratch/out" || fail ".ci/run printed 'All checks passed' though '$call' failed"
done <<<"$steps"
if as_nobody_possible; then
    # As a user who may use sudo, every step still has every tool required.
    chmod -R a+rwX "$scratch"
    rm -f "$scratch/calls"
    # (git reads the tree, which is root's, as it would read a clone of one's own.)
    setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$stubs:$PATH" HOME=/nonexistent CI=true \
        GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$tree" bash "$tree/.ci/run" </dev/null >"$scratch/out" 2>&1 || fail ".ci/run through sudo failed: $(tail -n 20 "$scratch/out")"
    grep -q '^sudo ' "$scratch/calls" || fail ".ci/run as an ordinary user used no sudo"
    missing=$(missing_steps)
    [ -z "$missing" ] || fail ".ci/run through sudo does not run: $missing"
    # Without root or sudo, it stops at once, saying what it needs: a PATH with what the script
    # needs before it looks for sudo, and no sudo.
    rm "$stubs/sudo"
    for tool in dirname id; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
    chmod -R a+rX "$scratch"
    ! setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$stubs" HOME=/nonexistent \
        "$BASH" "$tree/.ci/run" </dev/null >"$scratch/out" 2>&1 || fail ".ci/run ran without root or sudo"
    grep -q 'run it as root, or as a user who may use sudo' "$scratch/out" || fail ".ci/run without root or sudo says: $(cat "$scratch/out")"
fi
# A command that fails in a check, outside a test of its own, ends the check with its status,
# named by the checks' library, and nothing after it runs.
printf '. "%s/lib.sh"\nfalse\necho "went on"\n' "$SOURCE_DIR/tests" >"$scratch/failing.sh"
status=0
said=$(bash "$scratch/failing.sh" 2>&1) || status=$?
[ "$status" = 1 ] && ! grep -q 'went on' <<<"$said" && grep -qx 'FAILED: failing.sh, line 2: false (exit status 1)' <<<"$said" ||
    fail "a check whose command failed exited $status, saying: $said"
echo ".ci/run runs the $(wc -w <<<"$workflows") workflows and $(wc -l <<<"$steps") steps, with every tool required, names what was skipped, and fails when any fails"
