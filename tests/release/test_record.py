"""The build record's packages, which become arguments of apt and mmdebstrap: Debian packages at
one version each, and nothing else."""
import pytest
from debian import deb822

from releaser.base import Failure
from releaser.record import record_checksums, record_pins


def record(installed):
    return deb822.BuildInfo(f"Source: vowel-case-filter\nInstalled-Build-Depends:\n {installed}\n")


@pytest.mark.parametrize("installed, pins", [
    ("cmake (= 3.25.1-1),\n libc6-dev:arm64 (= 2.36-9+deb12u15),\n g++ (= 4:12.2.0-3)",
     {"cmake": "3.25.1-1", "libc6-dev:arm64": "2.36-9+deb12u15", "g++": "4:12.2.0-3"}),
    ("cmake (>= 3.25.1-1)", None),
    ("cmake", None),
    ("cmake (= 3.25.1-1) | ninja-build (= 1.11.1-1)", None),
    ("cmake (= 3.25.1-1) [amd64]", None),
    ("cmake (= 3.25.1-1) <!nocheck>", None),
    ("--option (= 1)", None),
    ("cmake (= 3.25;rm)", None),
    ("", None),
])
def test_pins(installed, pins):
    if pins is not None:
        assert record_pins(record(installed), "the record") == pins
    else:
        with pytest.raises(Failure) as refused:
            record_pins(record(installed), "the record")
        assert refused.value.code == "record"


@pytest.mark.parametrize("lines, taken", [
    (f"\n {'a' * 64} 1204 g++_4%3a12.2.0-3_amd64.deb\n {'b' * 64} 10 cmake_3.25.1-1_amd64.deb", {"a" * 64, "b" * 64}),
    (f"\n {'a' * 64} 1204", None),
    (f"\n {'A' * 64} 1204 cmake_3.25.1-1_amd64.deb", None),
    (f"\n {'a' * 64} -1 cmake_3.25.1-1_amd64.deb", None),
    (f"\n {'a' * 64} 1 ../cmake_3.25.1-1_amd64.deb", None),
    ("", None),
])
def test_checksums(lines, taken):
    record = deb822.BuildInfo(f"Source: vowel-case-filter\nChecksums-Installed:{lines}\n")
    if taken:
        assert record_checksums(record, "Checksums-Installed", "the record") == taken
    else:
        with pytest.raises(Failure) as refused:
            record_checksums(record, "Checksums-Installed", "the record")
        assert refused.value.code == "record"
