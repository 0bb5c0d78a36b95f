"""The build record's packages, which become arguments of apt and mmdebstrap: Debian packages at
one version each, and nothing else. And the Debian build's .buildinfo and .changes, judged
against a rebuild's, which differ from them in the build's date alone."""
import hashlib

import pytest
from debian import deb822

from releaser.base import Failure
from releaser.record import debian_record_differs, record_checksums, record_pins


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


def test_pins_of_a_target_root():
    """A root of its own's packages, in its field, are read as the root's are, and apart."""
    both = deb822.BuildInfo("Source: vowel-case-filter\nInstalled-Build-Depends:\n cmake (= 3.25.1-1)\n"
                            "Root-armel-Installed:\n libc6-dev:armel (= 2.36-9+deb12u14)\n")
    assert record_pins(both, "the record", "Root-armel-Installed") == {"libc6-dev:armel": "2.36-9+deb12u14"}
    assert record_pins(both, "the record") == {"cmake": "3.25.1-1"}
    with pytest.raises(Failure) as refused:
        record_pins(both, "the record", "Root-s390x-Installed")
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


BUILDINFO = """Format: 1.0
Source: vowel-case-filter
Version: 1.0.0-1
Checksums-Sha256:
 {deb} 1000 vowel-case-filter_1.0.0-1_amd64.deb
Build-Date: {date}
Installed-Build-Depends:
 cmake (= {cmake})
"""
CHANGES = """Format: 1.8
Source: vowel-case-filter
Version: 1.0.0-1
Checksums-Sha1:
 {deb1} 1000 vowel-case-filter_1.0.0-1_amd64.deb
 {info1} {size} vowel-case-filter_1.0.0-1_amd64.buildinfo
Checksums-Sha256:
 {deb} 1000 vowel-case-filter_1.0.0-1_amd64.deb
 {info} {size} vowel-case-filter_1.0.0-1_amd64.buildinfo
Files:
 {deb5} 1000 utils optional vowel-case-filter_1.0.0-1_amd64.deb
 {info5} {size} utils optional vowel-case-filter_1.0.0-1_amd64.buildinfo
"""


def debian_build(folder, date="Mon, 04 Jan 2027 01:00:00 +0000", cmake="3.25.1-1", deb="a" * 64,
                 buildinfo_sums=None):
    """A folder with the Debian build's .buildinfo and a .changes that lists it, by its own
    checksums unless others are given."""
    folder.mkdir()
    info = BUILDINFO.format(deb=deb, date=date, cmake=cmake).encode()
    (folder / "vowel-case-filter_1.0.0-1_amd64.buildinfo").write_bytes(info)
    sums = buildinfo_sums or {name: hashlib.new(name, info).hexdigest() for name in ("md5", "sha1", "sha256")}
    (folder / "vowel-case-filter_1.0.0-1_amd64.changes").write_text(CHANGES.format(
        deb=deb, deb1="b" * 40, deb5="c" * 32, info=sums["sha256"], info1=sums["sha1"], info5=sums["md5"],
        size=len(info)))
    return folder


@pytest.mark.parametrize("release, differs", [
    ({}, None),
    ({"date": "Tue, 05 Jan 2027 09:30:00 +0000"}, None),
    ({"cmake": "3.25.1-2"}, ("Installed-Build-Depends", None)),
    ({"deb": "d" * 64}, ("Checksums-Sha256",)),
    ({"buildinfo_sums": {"md5": "0" * 32, "sha1": "0" * 40, "sha256": "0" * 64}}, (None, "Files")),
])
def test_debian_build_record(tmp_path, release, differs):
    released = debian_build(tmp_path / "release", **release)
    rebuilt = debian_build(tmp_path / "rebuilt")
    buildinfo = "vowel-case-filter_1.0.0-1_amd64.buildinfo"
    for name, field in zip((buildinfo, "vowel-case-filter_1.0.0-1_amd64.changes"), differs or (None, None)):
        said = debian_record_differs(released, rebuilt, name, buildinfo)
        if field is None:
            assert said is None, (name, said)
        else:
            assert said is not None and field in said, (name, said)


def test_debian_build_record_without_its_buildinfo(tmp_path):
    released = debian_build(tmp_path / "release")
    rebuilt = debian_build(tmp_path / "rebuilt")
    buildinfo = "vowel-case-filter_1.0.0-1_amd64.buildinfo"
    (released / buildinfo).unlink()
    said = debian_record_differs(released, rebuilt, "vowel-case-filter_1.0.0-1_amd64.changes", buildinfo)
    assert said is not None and buildinfo in said
