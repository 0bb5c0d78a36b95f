"""The roots: an ordinary user's root, as mmdebstrap streams it, is unpacked to the stream's end,
so that mmdebstrap's last write of it never fails."""
import subprocess
import sys

import pytest

from releaser.roots import run_mmdebstrap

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
