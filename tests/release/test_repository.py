"""The apt repository taken in as apt takes one, by check-repository and by publish --earlier:
each way that apt refuses a repository is refused here too."""
import datetime
import email.utils
import hashlib
import shutil
import subprocess
from argparse import Namespace

import pytest
from conftest import need
from debian import deb822
from test_archives import deb

from releaser.base import Failure
from releaser.project import native_architecture, project
from releaser.repository import Repository, check_repository, repository_index
from releaser.signing import Gpg, make_key, read_key


def release_date(days=0):
    when = datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(days=days)
    return email.utils.format_datetime(when)


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    need("gpg", "gpg-agent", "gpgv", "apt-ftparchive", "dpkg-deb")
    folder = tmp_path_factory.mktemp("key")
    make_key(Namespace(folder=str(folder), user="test <test@example.org>"), tmp_path_factory.mktemp("making"))
    gpg = Gpg([folder / "signing-key.sec"], tmp_path_factory.mktemp("signing"))
    yield gpg, folder / "signing-key.gpg"
    gpg.close()


def sign(gpg, top):
    dists = top / "dists" / "stable"
    gpg.sign(dists / "Release", "--clearsign", dists / "InRelease")
    gpg.sign(dists / "Release", "--detach-sign", dists / "Release.gpg")


def source_package(folder, package, version):
    """A small Debian source package of that version, made by dpkg-source: its .dsc,
    .orig.tar.gz and .debian.tar.xz."""
    upstream = version.split("-")[0]
    tree = folder / f"{package}-{upstream}"
    (tree / "debian" / "source").mkdir(parents=True)
    (tree / "README").write_text("a test\n")
    subprocess.run(["tar", "-czf", str(folder / f"{package}_{upstream}.orig.tar.gz"), "-C", str(folder),
                    "--exclude=debian", tree.name], check=True)
    (tree / "debian" / "source" / "format").write_text("3.0 (quilt)\n")
    (tree / "debian" / "control").write_text(f"Source: {package}\nMaintainer: test <test@example.org>\n\n"
                                             f"Package: {package}\nArchitecture: any\nDescription: a test\n a test\n")
    (tree / "debian" / "changelog").write_text(f"{package} ({version}) unstable; urgency=medium\n\n  * A test.\n\n"
                                               " -- test <test@example.org>  Fri, 01 Jan 2027 00:00:00 +0000\n")
    subprocess.run(["dpkg-source", "-b", tree.name], cwd=folder, check=True, capture_output=True)
    shutil.rmtree(tree)
    return [folder / f"{package}_{upstream}.orig.tar.gz", folder / f"{package}_{version}.debian.tar.xz",
            folder / f"{package}_{version}.dsc"]


@pytest.fixture
def repository(tmp_path, signer):
    """A repository of one package and its source package, made and signed as publish makes one;
    the package's version has a Debian revision, as the project's have."""
    gpg, _ = signer
    need("dpkg-source")
    package, _ = project()
    top = tmp_path / "repository"
    pool = top / "pool" / "main" / package[0] / package
    pool.mkdir(parents=True)
    made = deb(tmp_path, package, architecture=native_architecture(), version="1.0-1")
    shutil.move(made, pool / made.name)
    (tmp_path / "source").mkdir()
    for file in source_package(tmp_path / "source", package, "1.0-1"):
        shutil.move(file, pool / file.name)
    repository_index(top / "pool", release_date())
    sign(gpg, top)
    return top


def edit_release(gpg, top, edit):
    release = top / "dists" / "stable" / "Release"
    release.write_text(edit(release.read_text()))
    sign(gpg, top)


def taken_in(tmp_path, signer, top):
    keyring, fingerprint, _ = read_key(signer[1], tmp_path / "reader")
    return Repository(top, keyring, fingerprint, tmp_path / "taken")


def test_taken(tmp_path, signer, repository):
    """A repository as publish makes one is taken; its names are those that its users' apt has
    seen from the first (it refuses a repository whose Origin, Label, Suite or Codename changes),
    it is fetched by hash, and it has no date past which apt would refuse it."""
    release = deb822.Release((repository / "dists" / "stable" / "Release").read_text())
    assert {field: release.get(field) for field in ("Origin", "Label", "Suite", "Codename", "Acquire-By-Hash")} == {
        "Origin": "vowel-case-filter", "Label": "vowel-case-filter", "Suite": "stable", "Codename": "stable",
        "Acquire-By-Hash": "yes"}
    assert "Valid-Until" not in release
    taken = taken_in(tmp_path, signer, repository)
    package = project()[0]
    assert list(taken.packages) == [f"{package}_1.0-1_{native_architecture()}.deb"]
    assert sorted(taken.sources) == [f"{package}_1.0-1.debian.tar.xz", f"{package}_1.0-1.dsc", f"{package}_1.0.orig.tar.gz"]
    assert taken.date == release_date()


def test_signed_by_two_keys(tmp_path, signer, repository):
    """Signed by its key and the next one, as while its users move: taken with either key alone."""
    folder = tmp_path / "next"
    folder.mkdir()
    (tmp_path / "making").mkdir()
    make_key(Namespace(folder=str(folder), user="next <test@example.org>"), tmp_path / "making")
    (tmp_path / "signing").mkdir()
    gpg = Gpg([signer[1].parent / "signing-key.sec", folder / "signing-key.sec"], tmp_path / "signing")
    try:
        sign(gpg, repository)
    finally:
        gpg.close()
    for key in (signer[1], folder / "signing-key.gpg"):
        keyring, fingerprint, _ = read_key(key, tmp_path / f"reader-{key.parent.name}")
        assert Repository(repository, keyring, fingerprint, tmp_path / f"taken-{key.parent.name}").packages


@pytest.mark.parametrize("tamper", [
    "text before InRelease", "text after InRelease", "by-hash swapped", "dated ahead", "valid until passed",
    "Codename", "no Acquire-By-Hash", "package swapped", "Packages edited", "source swapped",
])
def test_refused(tmp_path, signer, repository, tamper):
    gpg, _ = signer
    dists = repository / "dists" / "stable"
    index = next(path for path in dists.glob("main/binary-*/Packages") if path.stat().st_size)
    if tamper == "text before InRelease":
        (dists / "InRelease").write_bytes(b"Origin: elsewhere\n\n" + (dists / "InRelease").read_bytes())
    elif tamper == "text after InRelease":
        (dists / "InRelease").write_bytes((dists / "InRelease").read_bytes() + b"\nOrigin: elsewhere\n")
    elif tamper == "by-hash swapped":
        by_hash = next((index.parent / "by-hash" / "SHA256").iterdir())
        by_hash.write_text(index.read_text().replace("Version: 1.0", "Version: 9.0"))
    elif tamper == "dated ahead":
        ahead = email.utils.format_datetime(datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1))
        edit_release(gpg, repository, lambda text: text.replace(release_date(), ahead))
    elif tamper == "valid until passed":
        edit_release(gpg, repository, lambda text: text.replace("Date:", f"Valid-Until: {release_date(1)}\nDate:"))
    elif tamper == "Codename":
        edit_release(gpg, repository, lambda text: text.replace("Codename: stable", "Codename: other"))
    elif tamper == "no Acquire-By-Hash":
        edit_release(gpg, repository, lambda text: text.replace("Acquire-By-Hash: yes\n", ""))
    elif tamper == "package swapped":
        package = next(repository.glob("pool/main/*/*/*.deb"))
        package.write_bytes(package.read_bytes()[:-1] + b"x")
    elif tamper == "source swapped":
        source = next(repository.glob("pool/main/*/*/*.debian.tar.xz"))
        source.write_bytes(source.read_bytes() + b"x")
    elif tamper == "Packages edited":
        index.write_text(index.read_text().replace("Version: 1.0", "Version: 9.0"))
    with pytest.raises(Failure) as refused:
        taken_in(tmp_path, signer, repository)
    assert refused.value.code == "repository", str(refused.value)


def edit_index(repository, edit):
    """The index edited, its copy by hash and Release's lines for it made again, and signed: a
    repository that apt takes, whose index is not what its packages make."""
    index = next(path for path in repository.glob("dists/stable/main/binary-*/Packages") if path.stat().st_size)
    old = index.read_bytes()
    new = edit(old.decode()).encode()
    index.write_bytes(new)
    by_hash = index.parent / "by-hash" / "SHA256"
    (by_hash / hashlib.sha256(old).hexdigest()).unlink()
    (by_hash / hashlib.sha256(new).hexdigest()).write_bytes(new)
    return lambda text: text.replace(f" {hashlib.sha256(old).hexdigest()} {len(old):>16}",
                                     f" {hashlib.sha256(new).hexdigest()} {len(new):>16}")


@pytest.mark.parametrize("case", ["whole", "package not its release's", "index not its packages'"])
def test_checked_against_releases(tmp_path, signer, repository, case):
    gpg, key = signer
    package, _ = project()
    deb_file = next(repository.glob("pool/main/*/*/*.deb"))
    folder = tmp_path / "release"
    folder.mkdir()
    pooled = sorted(deb_file.parent.iterdir())
    for file in pooled:
        shutil.copy(file, folder)
    (folder / "SHA256SUMS").write_text(f"# {package} 1.0, commit {'a' * 40}\n" + "".join(
        f"{hashlib.sha256(file.read_bytes()).hexdigest()}  {file.name}\n" for file in pooled))
    gpg.sign(folder / "SHA256SUMS", "--detach-sign", folder / "SHA256SUMS.asc")
    if case == "package not its release's":
        rebuilt = deb(tmp_path / "other", package, postinst="true", architecture=native_architecture(), version="1.0-1")
        shutil.move(rebuilt, deb_file)
        shutil.rmtree(repository / "dists")
        repository_index(repository / "pool", release_date())
        sign(gpg, repository)
    elif case == "index not its packages'":
        edit_release(gpg, repository, edit_index(repository, lambda text: text.replace("Version: 1.0-1\n",
                                                                                     "Version: 1.0-1\nX-More: 1\n")))
    arguments = Namespace(key=str(key), repository=str(repository), releases=[str(folder)])
    (tmp_path / "scratch").mkdir()
    if case == "whole":
        check_repository(arguments, tmp_path / "scratch")
    else:
        with pytest.raises(Failure) as refused:
            check_repository(arguments, tmp_path / "scratch")
        assert refused.value.code == "differs", str(refused.value)
        assert (deb_file.name if case.startswith("package") else "Packages") in str(refused.value)
