"""A C library's source, fetched by apt into the cache shared by runs: there once it is whole,
with nothing of a fetch that failed or is under way, and a fetch that fails is named."""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import need

from releaser.archives import Archives
from releaser.base import Failure, sha256_file, writable_cache
from releaser.project import SUITE

VERSION = "2.36-8"

# A stand-in for apt-get: "whole" serves the source and fetches it, "held" waits with it half
# fetched until it is let go, "broken" fails half-way and "unserved" serves no such source.
STAND_IN = """#!/bin/bash
case " $* " in
*" update "*) exit 0 ;;
*" --print-uris "*)
    [ {mode} != unserved ] || {{ echo "E: Unable to find a source package for glibc={version}"; exit 100; }}
    echo "'http://deb.debian.org/debian/pool/main/g/glibc/glibc_{version}.dsc' glibc_{version}.dsc 10 SHA256:0" ;;
*" --download-only "*)
    printf 'Version: {version}\\n' >glibc_{version}.dsc
    [ {mode} != broken ] || {{ echo "E: Failed to fetch glibc_2.36.orig.tar.xz  Connection timed out" >&2; exit 100; }}
    if [ {mode} = held ]; then
        touch "{signals}/held"
        for _ in $(seq 600); do [ ! -e "{signals}/go" ] || break; sleep 0.1; done
    fi
    echo {mode} >glibc_2.36.orig.tar.xz ;;
*) exit 2 ;;
esac
"""


def stand_in(tmp_path, mode):
    """The folder of the stand-in apt-get of that mode, to put first on PATH."""
    folder = tmp_path / f"apt-{mode}"
    if not folder.exists():
        folder.mkdir()
        (folder / "apt-get").write_text(STAND_IN.format(mode=mode, version=VERSION, signals=tmp_path / "signals"))
        (folder / "apt-get").chmod(0o755)
    return folder


@pytest.fixture
def fetch(tmp_path, monkeypatch):
    """fetch(mode, archive=None): the release's fetch with that stand-in, from Debian's archives or
    from the archive given, whose lists and lock are others'; True where it fetched."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    (tmp_path / "signals").mkdir()
    scratch = tmp_path / "scratch"
    scratch.mkdir()

    def fetch(mode, archive=None):
        with pytest.MonkeyPatch.context() as patch:
            patch.setenv("PATH", f"{stand_in(tmp_path, mode)}:{os.environ['PATH']}")
            archives = Archives(SUITE, scratch, given=[archive] if archive else [])
            return archives.fetch_source("glibc", VERSION, writable_cache("sources", scratch) / f"glibc_{VERSION}")
    fetch.folder = tmp_path / "cache" / "vowel_case_filter" / "sources" / f"glibc_{VERSION}"
    return fetch


def partials(fetch):
    return sorted(fetch.folder.parent.glob("*.partial")) if fetch.folder.parent.exists() else []


def test_unserved_and_failed(fetch):
    assert fetch("unserved") is False
    assert not fetch.folder.exists() and not partials(fetch)
    with pytest.raises(Failure) as failed:
        fetch("broken")
    assert "Connection timed out" in str(failed.value)
    assert not fetch.folder.exists() and not partials(fetch)


# Another run of the release, in a process of its own, that fetches the source.
ANOTHER_RUN = """
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
from releaser.archives import Archives
from releaser.base import writable_cache
scratch = Path(sys.argv[2])
scratch.mkdir()
print(Archives(sys.argv[3], scratch).fetch_source("glibc", sys.argv[4],
                                                  writable_cache("sources", scratch) / f"glibc_{sys.argv[4]}"))
"""


def test_two_fetches_at_once(fetch, tmp_path):
    """While one fetch is half-way, the cache holds nothing of it; another, on other archives,
    fetches it whole, and the first then takes that one; a source there is not fetched again."""
    package = Path(__file__).resolve().parents[2] / "release"
    held = subprocess.Popen([sys.executable, "-B", "-c", ANOTHER_RUN, str(package), str(tmp_path / "held-scratch"),
                             SUITE, VERSION], stdout=subprocess.PIPE, text=True,
                            env={**os.environ, "PATH": f"{stand_in(tmp_path, 'held')}:{os.environ['PATH']}"})
    try:
        for _ in range(600):
            if (tmp_path / "signals" / "held").exists() or held.poll() is not None:
                break
            time.sleep(0.1)
        assert (tmp_path / "signals" / "held").exists(), "the held fetch did not start"
        assert not fetch.folder.exists()
        assert fetch("whole", "http://127.0.0.1:9/other") is True
    finally:
        (tmp_path / "signals" / "go").touch()
        said, _ = held.communicate(timeout=60)
    assert (held.returncode, said.strip()) == (0, "True")
    assert (fetch.folder / "glibc_2.36.orig.tar.xz").read_text() == "whole\n"
    assert not partials(fetch)
    assert fetch("broken") is True


def test_half_a_source_kept(fetch):
    """A folder that holds what is not a whole source (an earlier fetch's) is kept, and named."""
    assert fetch("whole") is True
    (fetch.folder / f"glibc_{VERSION}.dsc").unlink()
    with pytest.raises(Failure) as failed:
        fetch("whole", "http://127.0.0.1:9/other")
    assert str(fetch.folder) in str(failed.value)
    assert (fetch.folder / "glibc_2.36.orig.tar.xz").read_text() == "whole\n"
    assert not partials(fetch)


def deb(folder, name, postinst=None, architecture="all", version="1.0"):
    """A small package, built by dpkg-deb; with a maintainer script, where one is given."""
    tree = folder / f"{name}-tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(f"Package: {name}\nVersion: {version}\nArchitecture: {architecture}\n"
                                             "Maintainer: test <test@example.org>\nDescription: a test\n")
    if postinst:
        (tree / "DEBIAN" / "postinst").write_text(f"#!/bin/sh\n{postinst}\n")
        (tree / "DEBIAN" / "postinst").chmod(0o755)
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(folder / f"{name}_{version}_{architecture}.deb")],
                   check=True, capture_output=True)
    shutil.rmtree(tree)
    return folder / f"{name}_{version}_{architecture}.deb"


def test_folder_taken_by_checksum(tmp_path, monkeypatch):
    """Of a folder of packages, only the files whose SHA-256 is accepted are indexed, as they were
    when hashed, and apt reads them, from a cache whose path has a space; a package repacked with
    a script of its own is left out, and said so; a folder is refused where nothing is accepted."""
    need("dpkg-deb", "dpkg-scanpackages", "dpkg-scansources", "/usr/lib/python3/dist-packages/apt/__init__.py")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "the cache"))
    (tmp_path / "scratch").mkdir()
    made, folder = tmp_path / "made", tmp_path / "folder"
    made.mkdir()
    folder.mkdir()
    # Named as apt names the file of a version with an epoch.
    good = deb(made, "good").rename(made / "good_1%3a1.0_all.deb")
    accepted = {sha256_file(good)}
    shutil.copy(good, folder)
    shutil.copy(deb(made, "repacked", postinst="touch /tmp/ran"), folder)
    archives = Archives(SUITE, tmp_path / "scratch", given=[str(folder)], accepted=accepted)
    [index] = archives.folders
    assert sorted(entry.name for entry in index.iterdir() if entry.suffix == ".deb") == ["good_1%3a1.0_all.deb"]
    assert archives.served(["good", "repacked"]) == {"good": {"1.0": sha256_file(good)}, "repacked": {}}
    assert not any(entry.is_symlink() for entry in index.iterdir())
    assert "Package: repacked" not in (index / "Packages").read_text()
    assert "Package: good" in (index / "Packages").read_text()
    with pytest.raises(Failure) as refused:
        Archives(SUITE, tmp_path / "scratch", given=[str(folder)])
    assert refused.value.code == "unverified"


def test_apt_failure_in_one_line(tmp_path):
    """What python3-apt cannot answer (here, of a sources list that apt cannot read) is said in one
    line, apt's own, not a traceback."""
    need("/usr/lib/python3/dist-packages/apt/__init__.py")
    (tmp_path / "sources.list").write_text("deb no-such-archive\n")
    asked = {"question": "served", "arguments": {"names": ["cmake"], "native": "amd64"},
             "options": [f"Dir::State::status={tmp_path}/status", f"Dir::State::Lists={tmp_path}",
                         f"Dir::Cache={tmp_path}", f"Dir::Etc::SourceList={tmp_path}/sources.list",
                         f"Dir::Etc::SourceParts={tmp_path}/parts"]}
    result = subprocess.run([sys.executable, "-B", "-m", "releaser.askapt"], input=json.dumps(asked), text=True,
                            capture_output=True, env={**os.environ, "PYTHONPATH": str(Path(__file__).resolve()
                                                                                   .parents[2] / "release")})
    assert result.returncode == 1 and "Traceback" not in result.stderr, result.stderr
    assert result.stderr.startswith("python3-apt: ") and result.stderr.count("\n") == 1


# The signed Release files of Debian 12's archives, as Debian 12's LTS serves them: its security
# archive has stopped serving armel; no archive serves riscv64.
RELEASES = {"deb.debian.org_debian_dists_bookworm_InRelease": "all amd64 arm64 armel",
            "deb.debian.org_debian_dists_bookworm-updates_InRelease": "all amd64 arm64 armel",
            "deb.debian.org_debian-security_dists_bookworm-security_InRelease": "amd64 arm64"}


@pytest.mark.parametrize("names, architecture, serving", [
    (None, "arm64", ["bookworm", "bookworm-updates", "bookworm-security"]),
    (None, "armel", ["bookworm", "bookworm-updates"]),
    (None, "riscv64", []),
    (["bookworm", "bookworm-updates"], "arm64", ["bookworm", "bookworm-updates"]),
])
def test_archives_serving(tmp_path, monkeypatch, names, architecture, serving):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    archives = Archives("bookworm", tmp_path, architectures=["amd64", architecture], names=names)
    monkeypatch.setattr(archives, "update", lambda folder=None: None)
    for name, architectures in RELEASES.items():
        text = f"Origin: Debian\nSuite: stable\nArchitectures: {architectures}\n"
        (archives.dir / "lists" / name).write_text(
            f"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n{text}-----BEGIN PGP SIGNATURE-----\n\n"
            "iQ==\n-----END PGP SIGNATURE-----\n")
    assert archives.serving(architecture) == serving
    assert [line.split()[2] for line in archives.lines] == (names or [f"bookworm{suffix}" for suffix in
                                                                      ("", "-updates", "-security")])
