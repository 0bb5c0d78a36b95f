"""What every part of the release shares: its failure, its progress, names as data, the cache."""
import contextlib
import hashlib
import os
import re
from pathlib import Path

PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")  # a file name that is data, never an option
PACKAGE_FILE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~%-]*")  # as apt names them, with %3a for a colon
PACKAGE_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]*(:[a-z0-9]+)?")
VERSION = re.compile(r"[A-Za-z0-9.+~:-]+")
TEST_SUFFIX = ": a TEST RELEASE, not for publication"

# Bounds on what a download may make us copy: more than any release of this project holds.
SUMS_BOUND = 1 << 20
SIGNATURE_BOUND = 64 << 10
FILE_BOUND = 256 << 20
RELEASE_BOUND = 2 << 30


class Failure(Exception):
    """A stop, with what failed and why; kept names a folder left for a look, and code, where
    given, is a fixed word for what failed, which a caller may test rather than the words."""

    def __init__(self, message, kept=None, code=None):
        super().__init__(message)
        self.kept, self.code = kept, code

    def shown(self):
        """As the command line reports it."""
        return f"error{f'[{self.code}]' if self.code else ''}: {self}"


def say(*lines):
    """What is done, as it is done, on standard output as it is at the time: root make sends it to
    standard error, and keeps its standard output for the root's folder."""
    print(*lines, sep="\n", flush=True)


def quoted(name):
    """A name of a download's, as data: as it is when plain, else as Python writes a string."""
    return name if PLAIN.fullmatch(str(name)) else repr(str(name))


def shown(path):
    """A path, as it is where it has no control character."""
    return str(path) if str(path).isprintable() else repr(str(path))


def cache_dir():
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "vowel_case_filter"


def writable_cache(name, scratch):
    """A folder of the cache, or, where this user may not write there (the cache of another user,
    whose roots it may still read), one of the run's scratch folder."""
    folder = cache_dir() / name
    with contextlib.suppress(OSError):
        folder.mkdir(parents=True, exist_ok=True)
    if os.access(folder, os.W_OK | os.X_OK):
        return folder
    folder = Path(scratch) / "cache" / name
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def user_name():
    import pwd
    return pwd.getpwuid(os.geteuid()).pw_name


def copy_hashed(source, copy):
    """The file copied, read once, and the SHA-256 of what was copied."""
    digest = hashlib.sha256()
    with open(source, "rb") as file, open(copy, "wb") as written:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
            written.write(block)
    return digest.hexdigest()


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()

