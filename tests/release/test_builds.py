"""The Debian packages' builds: made for this machine and for each cross target whose C library
the root holds, in the root, and for each other in its root of its own; what they made, as their
.changes files list it, the packages first; and each way that they are refused."""
import pytest

from releaser import builds
from releaser.base import Failure
from releaser.roots import TargetRoot

CHANGELOG = """vowel-case-filter (1.0.0-1) unstable; urgency=medium

  * First release.

 -- vowel_case_filter developers <vowel-case-filter@example.org>  Tue, 22 Dec 2026 00:00:00 +0000
"""
CHANGES = "Format: 1.8\nSource: vowel-case-filter\nFiles:\n {md5} 10 utils optional {deb}\n {md5} 20 utils optional {info}\n"


def debian_builds(tmp_path, monkeypatch, failed=None, deb="vowel-case-filter_1.0.0-1_{arch}.deb"):
    """Builds of a tree whose builds in the root are stood in for: each job that would run is
    recorded, those given fail, and each build's .changes lists its package and .buildinfo."""
    (tmp_path / "build/vowel-case-filter-1.0.0/debian").mkdir(parents=True)
    (tmp_path / "build/vowel-case-filter-1.0.0/debian/changelog").write_text(CHANGELOG)
    (tmp_path / "build/debian").mkdir()
    for arch in ("amd64", "arm64", "s390x"):
        (tmp_path / f"build/debian/vowel-case-filter_1.0.0-1_{arch}.changes").write_text(CHANGES.format(
            md5="0" * 32, deb=deb.format(arch=arch), info=f"vowel-case-filter_1.0.0-1_{arch}.buildinfo"))
    monkeypatch.setattr(builds, "targets", lambda: [{"arch": "amd64", "qemu": "-"},
                                                    {"arch": "arm64", "qemu": "qemu-aarch64-static"},
                                                    {"arch": "s390x", "qemu": "qemu-s390x-static"}])
    monkeypatch.setattr(builds, "root_list", lambda root: ["cmake (= 3.25.1-1)", "libc6:arm64 (= 2.36-9)"])
    made = builds.Builds(tmp_path / "root", tmp_path / "build", "vowel-case-filter-1.0.0", 0)
    ran = {}
    monkeypatch.setattr(made, "at_once", lambda jobs, roots: ran.update({arch: roots.get(arch, made.root)
                                                                          for arch in jobs})
                        or {arch: "(its log ends):" for arch in failed or ()})
    return made, ran


OWN = [TargetRoot("bookworm", ["bookworm", "bookworm-updates"], [{"arch": "s390x"}], "own root")]


def test_every_target_in_the_root_that_holds_its_c_library(tmp_path, monkeypatch):
    made, ran = debian_builds(tmp_path, monkeypatch)
    assert builds.binary_packages(made, "vowel-case-filter_1.0.0-1.dsc", OWN) == [
        *(f"vowel-case-filter_1.0.0-1_{arch}.deb" for arch in ("amd64", "arm64", "s390x")),
        *(f"vowel-case-filter_1.0.0-1_{arch}.{kind}" for arch in ("amd64", "arm64", "s390x")
          for kind in ("buildinfo", "changes"))]
    assert ran == {"amd64": made.root, "arm64": made.root, "s390x": "own root"}


def test_no_root_holds_a_c_library(tmp_path, monkeypatch):
    made, ran = debian_builds(tmp_path, monkeypatch)
    with pytest.raises(Failure) as refused:
        builds.binary_packages(made, "vowel-case-filter_1.0.0-1.dsc")
    assert refused.value.code == "build" and "No root holds the C library of s390x" in str(refused.value)
    assert ran == {}


@pytest.mark.parametrize("failed, deb, named", [
    (["arm64"], "vowel-case-filter_1.0.0-1_{arch}.deb", "cannot build the arm64 Debian package"),
    (None, "../vowel-case-filter_1.0.0-1_{arch}.deb", "lists no plain file names"),
    (None, "-vowel-case-filter_{arch}.deb", "lists no plain file names"),
])
def test_refused(tmp_path, monkeypatch, failed, deb, named):
    made, _ = debian_builds(tmp_path, monkeypatch, failed, deb)
    with pytest.raises(Failure) as refused:
        builds.binary_packages(made, "vowel-case-filter_1.0.0-1.dsc", OWN)
    assert refused.value.code == "build" and named in str(refused.value)
