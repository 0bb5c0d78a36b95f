"""A downloaded release taken in: the sums read one way only, every entry judged by its name and
type before anything is read, each file opened once and refused unless it is a regular file."""
import hashlib
import os
import socket
import subprocess

import pytest
from conftest import need

from releaser.base import Failure
from releaser.intake import Download, open_beneath

SUM = "0" * 64
HEADER = b"# vowel-case-filter 1.0.0, commit " + b"a" * 40 + b"\n"


@pytest.mark.parametrize("sums, code_or_names", [
    (HEADER + f"{SUM}  a.deb\n{SUM}  b_1.0+x~y.tar.gz\n".encode(), ["a.deb", "b_1.0+x~y.tar.gz"]),
    (HEADER, []),
    (HEADER + f"{SUM}  a.deb".encode(), "sums"),  # no line end
    (HEADER + f"{SUM}  a\0.deb\n".encode(), "sums"),
    (HEADER + f"{SUM}  \u00e4.deb\n".encode(), "sums"),
    (HEADER + f"{SUM}  a.deb\r\n".encode(), "sums"),
    (HEADER + f"{SUM} a.deb\n".encode(), "sums"),  # one space
    (HEADER + f"{'A' * 64}  a.deb\n".encode(), "sums"),
    (HEADER + f"{SUM}  -a.deb\n".encode(), "sums"),
    (HEADER + f"{SUM}  ../a.deb\n".encode(), "sums"),
    (HEADER + f"{SUM}  a.deb\n{SUM}  a.deb\n".encode(), "sums"),
    (HEADER + f"{SUM}  SHA256SUMS.asc\n".encode(), "sums"),
    (f"{SUM}  a.deb\n".encode(), "sums"),  # no first line
])
def test_sums(sums, code_or_names):
    if isinstance(code_or_names, list):
        header, listed = Download.parse_sums(sums)
        assert header == HEADER.decode().rstrip("\n") and list(listed) == code_or_names
    else:
        with pytest.raises(Failure) as refused:
            Download.parse_sums(sums)
        assert refused.value.code == code_or_names


@pytest.mark.parametrize("header, named", [
    (HEADER.decode().rstrip(), ("vowel-case-filter", "1.0.0", "a" * 40, False)),
    (HEADER.decode().rstrip() + ": a TEST RELEASE, not for publication",
     ("vowel-case-filter", "1.0.0", "a" * 40, True)),
    (HEADER.decode().rstrip() + " and more", None),
    ("# vowel-case-filter 1.0.0, commit " + "a" * 39, None),
])
def test_first_line(header, named):
    download = Download.__new__(Download)
    download.header = header
    if named:
        assert download.release() == named
    else:
        with pytest.raises(Failure) as refused:
            download.release()
        assert refused.value.code == "sums"


def entries(folder, *kinds):
    for kind in kinds:
        if kind == "link":
            os.symlink("/etc/passwd", folder / "link")
        elif kind == "fifo":
            os.mkfifo(folder / "fifo")
        elif kind == "folder":
            (folder / "folder").mkdir()
        elif kind == "socket":
            with socket.socket(socket.AF_UNIX) as bound:
                bound.bind(str(folder / "socket"))
        else:
            (folder / kind).write_text("a file\n")


@pytest.mark.parametrize("kinds, refused", [
    (["a.deb", "SHA256SUMS"], None),
    (["a.deb", "link"], "entry"),
    (["a.deb", "fifo"], "entry"),
    (["folder"], "entry"),
    (["socket"], "entry"),
    (["-rf"], "entry"),
    (["a b.deb"], "entry"),
    (["new\nline"], "entry"),
])
def test_entries_judged(tmp_path, kinds, refused):
    entries(tmp_path, *kinds)
    descriptor = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if refused is None:
            assert Download.judge_entries(descriptor) == sorted(kinds)
        else:
            with pytest.raises(Failure) as failure:
                Download.judge_entries(descriptor)
            assert failure.value.code == refused
    finally:
        os.close(descriptor)


@pytest.mark.parametrize("became, bound, refused", [
    ("file", 100, None),
    ("file", 3, "too-large"),
    ("link", 100, "entry"),
    ("fifo", 100, "entry"),  # refused at once, not waited on
    ("folder", 100, "entry"),
])
def test_opened_once(tmp_path, became, bound, refused):
    """A file that became something else after its entry was judged."""
    name = {"file": "a.deb"}.get(became, became)
    entries(tmp_path, name)
    descriptor = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if refused is None:
            assert Download.read(descriptor, name, bound) == b"a file\n"
        else:
            with pytest.raises(Failure) as failure:
                Download.read(descriptor, name, bound)
            assert failure.value.code == refused
    finally:
        os.close(descriptor)


@pytest.mark.parametrize("path, refused", [
    ("dists/stable/Release", None),
    ("dists/../etc/Release", "entry"),
    ("dists/stable/missing", "missing"),
    ("linked/Release", "entry"),
    ("dists/stable/fifo", "entry"),
])
def test_beneath(tmp_path, path, refused):
    (tmp_path / "dists" / "stable").mkdir(parents=True)
    (tmp_path / "dists" / "stable" / "Release").write_text("Origin: x\n")
    os.mkfifo(tmp_path / "dists" / "stable" / "fifo")
    os.symlink(tmp_path / "dists" / "stable", tmp_path / "linked")
    if refused is None:
        assert open_beneath(tmp_path, path, 100) == b"Origin: x\n"
    else:
        with pytest.raises(Failure) as failure:
            open_beneath(tmp_path, path, 100)
        assert failure.value.code == refused


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    """A key's home and public key file, which signs the sums as dist signs them."""
    need("gpg", "gpg-agent", "gpgv")
    home = tmp_path_factory.mktemp("signer")
    gpg = ["gpg", "--homedir", str(home), "--batch", "--quiet"]
    subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", "test <test@example.org>", "ed25519", "sign",
                    "never"], check=True, capture_output=True)
    (home / "key.gpg").write_bytes(subprocess.run([*gpg, "--export"], check=True, capture_output=True).stdout)

    def sign(folder):
        subprocess.run([*gpg, "--yes", "--armor", "--detach-sign", "--output", str(folder / "SHA256SUMS.asc"),
                        str(folder / "SHA256SUMS")], check=True, capture_output=True)
    sign.key = home / "key.gpg"
    yield sign
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)


def release(folder, sign, files, listed=None):
    folder.mkdir()
    for name, data in files.items():
        (folder / name).write_bytes(data)
    listed = files if listed is None else listed
    (folder / "SHA256SUMS").write_bytes(HEADER + b"".join(
        f"{hashlib.sha256(data).hexdigest()}  {name}\n".encode() for name, data in sorted(listed.items())))
    sign(folder)


@pytest.mark.parametrize("case, refused", [
    ("whole", None),
    ("unlisted", "listing"),
    ("missing", "listing"),
    ("changed", "changed"),
    ("unsigned", "unsigned"),
    ("resigned-by-none", "bad"),
])
def test_download(tmp_path, signer, case, refused):
    files = {"a.deb": b"a package\n", "b.tar.gz": b"a tarball\n"}
    folder = tmp_path / "release"
    if case == "unlisted":
        release(folder, signer, files, {"a.deb": files["a.deb"]})
    elif case == "missing":
        release(folder, signer, files, {**files, "c.rpm": b"an RPM\n"})
    else:
        release(folder, signer, files)
    if case == "changed":
        (folder / "a.deb").write_bytes(b"a packagE\n")
    elif case == "unsigned":
        (folder / "SHA256SUMS.asc").unlink()
    elif case == "resigned-by-none":
        (folder / "SHA256SUMS").write_bytes((folder / "SHA256SUMS").read_bytes().replace(b"1.0.0", b"1.0.1"))
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    if refused is None:
        download = Download(folder, signer.key, scratch)
        assert sorted(download.sums) == sorted(files)
        assert {name: (download.copies / name).read_bytes() for name in files} == files
    else:
        with pytest.raises(Failure) as failure:
            Download(folder, signer.key, scratch)
        assert failure.value.code == refused


def test_entry_gone_while_listed(tmp_path, monkeypatch):
    """An entry that goes between the listing of the folder and its look at it is refused, by name."""
    entries(tmp_path, "a.deb")
    listed = os.listdir
    monkeypatch.setattr(os, "listdir", lambda folder: [*listed(folder), "gone.deb"])
    descriptor = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        with pytest.raises(Failure) as refused:
            Download.judge_entries(descriptor)
    finally:
        os.close(descriptor)
    assert refused.value.code == "entry" and "gone.deb" in str(refused.value)
