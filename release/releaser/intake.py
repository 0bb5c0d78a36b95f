"""A downloaded release, which may be hostile, taken in: names and types, signature, sums, files."""
import errno
import hashlib
import os
import re
import stat
from pathlib import Path

from .base import (FILE_BOUND, PLAIN, RELEASE_BOUND, SIGNATURE_BOUND, SUMS_BOUND, TEST_SUFFIX, Failure,
                   quoted, say, shown)
from .project import SOURCE, project
from .signing import Gpg, check_signature, read_key


class Download:
    """A downloaded release folder, which may be hostile, taken in: see check."""

    def __init__(self, folder, key, scratch):
        self.folder, self.copies = folder, scratch / "release"
        descriptor = self.open_folder(folder)
        try:
            present = self.judge_entries(descriptor)
            for name in ("SHA256SUMS", "SHA256SUMS.asc"):
                if name not in present:
                    raise Failure(f"not verified: {shown(folder)} has no {name}", code="unsigned")
            sums = Download.read(descriptor, "SHA256SUMS", SUMS_BOUND)
            signature = Download.read(descriptor, "SHA256SUMS.asc", SIGNATURE_BOUND)
            keyring, self.fingerprint, self.signer = read_key(key, scratch)
            self.copies.mkdir()
            (self.copies / "SHA256SUMS").write_bytes(sums)
            (self.copies / "SHA256SUMS.asc").write_bytes(signature)
            check_signature(keyring, self.fingerprint, self.copies / "SHA256SUMS.asc",
                            self.copies / "SHA256SUMS", "SHA256SUMS")
            say(f"Signature: good, by the key {self.fingerprint} ({self.signer})")
            self.header, self.sums = self.parse_sums(sums)
            refused = [f"not in SHA256SUMS: {quoted(name)}" for name in present
                       if name not in self.sums and name not in ("SHA256SUMS", "SHA256SUMS.asc")]
            refused += [f"missing: {name}" for name in self.sums if name not in present]
            if refused:
                raise Failure("\n".join(refused) + f"\n{shown(folder)} does not match its SHA256SUMS",
                              code="listing")
            total = 0
            for name, sum_ in self.sums.items():
                total += self.copy(descriptor, name, sum_, RELEASE_BOUND - total)
        finally:
            os.close(descriptor)
        say(f"SHA256SUMS: the {len(self.sums)} files that it lists match, and the folder holds no other")

    @staticmethod
    def open_folder(folder):
        try:
            return os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError as error:
            if os.path.islink(folder):
                raise Failure(f"{shown(folder)} is a symbolic link, to {shown(os.readlink(folder))}: give "
                              "the release's folder itself, whose entries are all that is read",
                              code="folder") from None
            raise Failure(f"{shown(folder)} is not a folder: {error.strerror}", code="folder") from None

    @staticmethod
    def judge_entries(descriptor):
        """Every entry by its name and its type alone, read with no call that could block."""
        present, refused = [], []
        for name in sorted(os.listdir(descriptor)):
            try:
                mode = os.stat(name, dir_fd=descriptor, follow_symlinks=False).st_mode
            except FileNotFoundError:
                refused.append(f"refused: {quoted(name)}: it went while the folder was read")
                continue
            kind = ("a symbolic link" if stat.S_ISLNK(mode) else "a directory" if stat.S_ISDIR(mode) else
                    "a FIFO" if stat.S_ISFIFO(mode) else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode)
                    else "a socket" if stat.S_ISSOCK(mode) else None)
            if not PLAIN.fullmatch(name):
                refused.append(f"refused: {quoted(name)}: not a plain file name")
            elif kind:
                refused.append(f"refused: {name}: {kind}, not a regular file")
            else:
                present.append(name)
        if refused:
            raise Failure("\n".join(refused) + "\nThe folder is refused, and nothing of it was read", code="entry")
        return present

    @staticmethod
    def open_regular(descriptor, name, bound):
        """The entry, opened once, not followed if it became a link, not waited on if it became a
        FIFO, and refused unless it is a regular file within the bound."""
        try:
            opened = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=descriptor)
        except OSError as error:
            reason = "it became a symbolic link" if error.errno == errno.ELOOP else error.strerror
            raise Failure(f"refused: {name}: {reason}, not a regular file", code="entry") from None
        status = os.fstat(opened)
        if not stat.S_ISREG(status.st_mode):
            os.close(opened)
            raise Failure(f"refused: {name}: it became something other than a regular file", code="entry")
        if status.st_size > bound:
            os.close(opened)
            raise Failure(f"refused: {name}: {status.st_size} bytes, more than a release of this project holds "
                          f"({bound} bytes)", code="too-large")
        os.set_blocking(opened, True)
        return os.fdopen(opened, "rb")

    @staticmethod
    def read(descriptor, name, bound):
        with Download.open_regular(descriptor, name, bound) as file:
            data = file.read(bound + 1)
        if len(data) > bound:
            raise Failure(f"refused: {name}: it grew past {bound} bytes while it was read", code="too-large")
        return data

    def copy(self, descriptor, name, sum_, bound):
        digest, copied = hashlib.sha256(), 0
        with self.open_regular(descriptor, name, min(FILE_BOUND, bound)) as file, \
                open(self.copies / name, "wb") as copy:
            for block in iter(lambda: file.read(1 << 20), b""):
                copied += len(block)
                if copied > min(FILE_BOUND, bound):
                    raise Failure(f"refused: {name}: it grew past what a release of this project holds "
                                  "while it was copied", code="too-large")
                digest.update(block)
                copy.write(block)
        if digest.hexdigest() != sum_:
            raise Failure(f"changed since it was summed: {name}", code="changed")
        return copied

    @staticmethod
    def parse_sums(data):
        """The one reading of the sums: printable ASCII lines, a first comment, then
        "<SHA-256>  <plain file name>" a line, each name once."""
        for offset, byte in enumerate(data):
            if not (0x20 <= byte <= 0x7E or byte == 0x0A):
                raise Failure(f"SHA256SUMS is refused: it holds the byte 0x{byte:02x} at offset {offset}, "
                              "and a sums file holds printable ASCII and line ends alone", code="sums")
        text = data.decode("ascii")
        if not text.endswith("\n"):
            raise Failure("SHA256SUMS is refused: its last line has no line end", code="sums")
        lines = text[:-1].split("\n")
        header, sums, refused = lines[0], {}, []
        for number, line in enumerate(lines[1:], start=2):
            found = re.fullmatch(r"([0-9a-f]{64})  (.*)", line)
            if not found:
                refused.append(f"SHA256SUMS, line {number}, is no checksum: {quoted(line)}")
                continue
            name = found.group(2)
            if name in ("SHA256SUMS", "SHA256SUMS.asc"):
                refused.append(f"SHA256SUMS, line {number}, lists {name}, which cannot be in the sums that "
                               "the signature covers")
            elif not PLAIN.fullmatch(name):
                refused.append(f"SHA256SUMS, line {number}, lists {quoted(name)}: not a plain file name")
            elif name in sums:
                refused.append(f"SHA256SUMS, line {number}, lists {name} again")
            else:
                sums[name] = found.group(1)
        if not header.startswith("# "):
            refused.insert(0, "SHA256SUMS does not begin with the line that names its release and commit")
        if refused:
            raise Failure("\n".join(refused) + "\nSHA256SUMS is refused", code="sums")
        return header, sums

    def release(self):
        """(project, version, commit, test release) that the signed first line names."""
        found = re.fullmatch(r"# ([a-z0-9][a-z0-9+.-]*) ([A-Za-z0-9.+~:-]+), commit ([0-9a-f]{40})"
                             rf"({re.escape(TEST_SUFFIX)})?", self.header)
        if not found:
            raise Failure("SHA256SUMS does not begin with the line that names its release and commit, "
                          "'# <project> <version>, commit <commit>'", code="sums")
        return found.group(1), found.group(2), found.group(3), bool(found.group(4))


# The key that check and verify pin, and where their scratch folder may be.
def pinned_key(given):
    key = Path(given) if given else SOURCE / "release" / "vowel-case-filter.gpg"
    if not given and not key.exists():
        raise Failure("The release is not verified: no key was given, and this clone holds none "
                      f"({key}). Give the project's public key with --key <key file>", code="key")
    return key.absolute()


def scratch_outside(folder):
    """TMPDIR, read without writing there, as the search of Python's tempfile would, with a probe file."""
    tmp = Path(os.environ.get("TMPDIR") or "/tmp").resolve()
    if tmp == Path(folder).resolve() or Path(folder).resolve() in tmp.parents:
        raise Failure(f"TMPDIR, {tmp}, is inside the release folder, where nothing is written: set "
                      "TMPDIR to a folder outside it", code="tmpdir")


def take_in(arguments, scratch):
    return take_in_at(arguments.folder, pinned_key(arguments.key), scratch)


def sign_again(arguments, scratch):
    """sign: the release's SHA256SUMS, taken in as check takes it, signed by each key given, the
    pinned one among them, and its SHA256SUMS.asc replaced whole."""
    download, version, _, _ = take_in(arguments, scratch)
    folder = Path(arguments.folder)
    gpg = Gpg(arguments.signing_key, scratch)
    try:
        if download.fingerprint not in gpg.fingerprints:
            raise Failure(f"The signing keys are {', '.join(gpg.fingerprints)}, and the release is checked with the key "
                          f"{download.fingerprint}: sign with that key's secret key too", code="other-key")
        gpg.sign(download.copies / "SHA256SUMS", "--detach-sign", scratch / "SHA256SUMS.asc")
    finally:
        gpg.close()
    partial = folder / ".SHA256SUMS.asc.new"
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write((scratch / "SHA256SUMS.asc").read_bytes())
        os.rename(partial, folder / "SHA256SUMS.asc")
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    say(f"Signed SHA256SUMS of {version} again, by {', '.join(gpg.fingerprints)}")


# A file of a repository, read as a download's files are.
def open_beneath(top, relative, bound):
    """A file under the folder, each folder of its path opened without following a link, the file
    as Download.open_regular opens one; its bytes, within the bound."""
    descriptor = Download.open_folder(top)
    try:
        parts = relative.split("/")
        for part in parts[:-1]:
            if not PLAIN.fullmatch(part):
                raise Failure(f"refused: {quoted(relative)}: not a plain path", code="entry")
            try:
                inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=descriptor)
            except OSError as error:
                raise Failure(f"refused: {relative}: {error.strerror}", code="entry") from None
            os.close(descriptor)
            descriptor = inner
        if not PLAIN.fullmatch(parts[-1]):
            raise Failure(f"refused: {quoted(relative)}: not a plain path", code="entry")
        try:
            mode = os.stat(parts[-1], dir_fd=descriptor, follow_symlinks=False).st_mode
        except FileNotFoundError:
            raise Failure(f"missing: {relative}", code="missing") from None
        if not stat.S_ISREG(mode):
            raise Failure(f"refused: {relative}: not a regular file", code="entry")
        return Download.read(descriptor, parts[-1], bound)
    finally:
        os.close(descriptor)


def take_in_at(folder, key, scratch):
    """The download, and the version, commit and test release that its signed first line names,
    which must name this project."""
    scratch.mkdir(exist_ok=True)
    download = Download(folder, key, scratch)
    named, version, commit, test = download.release()
    package, _ = project()
    if named != package:
        raise Failure(f"{shown(folder)} is a release of {named}, not of {package}: it is no release of this "
                      "project's", code="project")
    return download, version, commit, test
