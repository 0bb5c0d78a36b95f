"""The roots: one of the cache is taken only for the packages that it was made of; an ordinary
user's root, as mmdebstrap streams it, is unpacked to the stream's end, so that mmdebstrap's last
write of it never fails."""
import hashlib
import subprocess
import sys

import pytest

from releaser.base import Failure
from releaser.roots import checked_root, run_mmdebstrap

# A stand-in for mmdebstrap's unshare mode that streams a root as it does: the entries of ./dev,
# then an archive padded to whole records, so that the end of the archive falls before the end of
# the stream; the last part comes a moment later, and a write that fails is reported as
# mmdebstrap reports it, which then stops all that it runs.
STREAMING = """
import io, sys, tarfile, time
dev = tarfile.TarInfo("./dev")
dev.type = tarfile.DIRTYPE
archive = io.BytesIO()
with tarfile.open(fileobj=archive, mode="w", format=tarfile.GNU_FORMAT) as tar:
    hostname = tarfile.TarInfo("./etc/hostname")
    hostname.size = 6
    tar.addfile(hostname, io.BytesIO(b"root!\\n"))
whole = dev.tobuf(format=tarfile.GNU_FORMAT) + archive.getvalue()
try:
    sys.stdout.buffer.write(whole[:-512])
    sys.stdout.buffer.flush()
    time.sleep(1)
    sys.stdout.buffer.write(whole[-512:])
    sys.stdout.buffer.flush()
except BrokenPipeError as error:
    sys.exit(f"W: creating tarball failed: {error}")
"""


def test_streamed_root(tmp_path):
    if subprocess.run(["unshare", "-r", "true"], capture_output=True).returncode != 0:
        pytest.skip("this kernel allows this user no user namespace")
    making = tmp_path / "making"
    making.mkdir()
    with open(making / "log", "w") as log:
        failed = run_mmdebstrap([sys.executable, "-c", STREAMING], [], "unshare", making, log)
    assert failed == 0, (making / "log").read_text()
    assert (making / "root" / "etc" / "hostname").read_text() == "root!\n"


def fake_root(folder, packages):
    """A folder whose dpkg database lists the packages, (name, architecture, version) each, and
    whose apt cache holds a file for each."""
    (folder / "var/lib/dpkg/info").mkdir(parents=True)
    (folder / "var/cache/apt/archives").mkdir(parents=True)
    for name, architecture, version in packages:
        (folder / f"var/cache/apt/archives/{name}_{version}_{architecture}.deb").write_text(f"{name} {version}\n")
    (folder / "var/lib/dpkg/status").write_text("".join(
        f"Package: {name}\nStatus: install ok installed\nArchitecture: {architecture}\nVersion: {version}\n"
        f"Maintainer: test <test@example.org>\nDescription: a test\n\n" for name, architecture, version in packages))
    return folder


HELD = [("dpkg", "amd64", "1.21.22"), ("libc6", "arm64", "2.36-9+deb12u15"), ("cmake", "amd64", "3.25.1-1")]


def files(*packages):
    return {hashlib.sha256(f"{name} {version}\n".encode()).hexdigest() for name, _, version in packages}


@pytest.mark.parametrize("wanted, taken", [
    (["cmake (= 3.25.1-1)", "dpkg (= 1.21.22)", "libc6:arm64 (= 2.36-9+deb12u15)"], True),
    (["cmake (= 3.25.1-1)", "dpkg (= 1.21.22)", "libc6:arm64 (= 2.36-9+deb12u15)"], "other files"),
    (["cmake (= 3.25.1-2)", "dpkg (= 1.21.22)", "libc6:arm64 (= 2.36-9+deb12u15)"], False),
    (["cmake (= 3.25.1-1)", "dpkg (= 1.21.22)"], False),
    (["cmake (= 3.25.1-1)", "dpkg (= 1.21.22)", "libc6 (= 2.36-9+deb12u15)"], False),
    (["cmake (= 3.25.1-1)", "dpkg (= 1.21.22)", "libc6:arm64 (= 2.36-9+deb12u15)", "ninja-build (= 1.11.1-1)"],
     False),
])
def test_root_holds_what_it_was_made_for(tmp_path, wanted, taken):
    """A root of the cache is taken only where dpkg there lists exactly the packages wanted, and
    it was made of exactly their files."""
    root = fake_root(tmp_path / "root", HELD)
    made_of = files(*HELD) if taken != "other files" else files(*HELD[:2], ("cmake", "amd64", "3.25.1-2"))
    if taken is True:
        assert checked_root(root, wanted, made_of) == root
    else:
        with pytest.raises(Failure) as refused:
            checked_root(root, wanted, made_of)
        assert refused.value.code == "root"
