# The release program's modules, by their unit tests: pytest, on Debian's own python3, whose
# python3-debian they import. Their tools are needed as the checks' are (tests/release/conftest.py).
#   unit.sh <module>    tests/release/test_<module>.py
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
need /usr/lib/python3/dist-packages/pytest/__init__.py
need /usr/lib/python3/dist-packages/debian/deb822.py
cd "$scratch" || fail "no scratch folder"
status=0
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -p no:cacheprovider -q -rs --basetemp="$scratch/pytest" \
    "$SOURCE_DIR/tests/release/test_${1:?usage: unit.sh <module>}.py" || status=$?
exit "$status"
