"""The apt repository: published from releases, and checked as apt checks one."""
import datetime
import email.utils
import hashlib
import io
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from debian import deb822, debian_support

from .archives import COMPONENT
from .base import FILE_BOUND, SIGNATURE_BOUND, SUMS_BOUND, Failure, quoted, say, shown
from .intake import open_beneath, pinned_key, take_in_at
from .processes import clean_environment, run
from .project import SOURCE, project, require, targets
from .signing import Gpg, check_signature, read_key


# The repository's own names, fixed for good: apt refuses one whose Origin or Codename changes.
REPOSITORY = {"Origin": "vowel-case-filter", "Label": "vowel-case-filter", "Suite": "stable",
              "Codename": "stable"}

def repository_architectures():
    return [target["arch"] for target in targets()]


SOURCES = f"{COMPONENT}/source/Sources"


def source_file(name):
    """Whether a release's file is one of its Debian source package, which the repository's
    Sources index lists for apt-get source."""
    return name.endswith((".dsc", ".orig.tar.gz", ".debian.tar.xz"))


class Repository:
    """An apt repository of this project's, taken in as apt takes one: the signature of its
    Release first (InRelease, nothing outside its signed part, and Release.gpg over Release), its
    date, then each index that Release lists by its SHA-256, as apt fetches it, by that hash, then
    each package that an index lists by its own, and each file of a source package that Sources
    lists by its own. packages and sources: {file name: (version, bytes)}."""

    def __init__(self, top, keyring, fingerprint, scratch):
        scratch.mkdir()
        release = open_beneath(top, "dists/stable/Release", SUMS_BOUND)
        (scratch / "Release").write_bytes(release)
        (scratch / "Release.gpg").write_bytes(open_beneath(top, "dists/stable/Release.gpg", SIGNATURE_BOUND))
        inrelease = open_beneath(top, "dists/stable/InRelease", SUMS_BOUND)
        (scratch / "InRelease").write_bytes(inrelease)
        check_signature(keyring, fingerprint, scratch / "Release.gpg", scratch / "Release", "Release")
        check_signature(keyring, fingerprint, None, scratch / "InRelease", "InRelease")
        # apt takes a clear-signed file that is one signed message and nothing more.
        if (not inrelease.startswith(b"-----BEGIN PGP SIGNED MESSAGE-----\n")
                or not inrelease.endswith(b"-----END PGP SIGNATURE-----\n")
                or inrelease.count(b"-----BEGIN PGP SIGNED MESSAGE-----") != 1):
            raise Failure("the repository's InRelease holds more than its one signed message", code="repository")
        # Its text, which gpgv writes whatever its exit status says of the signatures judged above
        # (2 where one is by a key that the keyring lacks).
        subprocess.run(["gpgv", "--keyring", str(keyring), "--output", str(scratch / "InRelease.text"),
                        str(scratch / "InRelease")], capture_output=True, stdin=subprocess.DEVNULL,
                       env=clean_environment())
        if not (scratch / "InRelease.text").is_file():
            raise Failure("gpgv cannot read the signed text of the repository's InRelease", code="repository")
        try:
            self.release = deb822.Release(release.decode("utf-8"))
            signed = deb822.Release((scratch / "InRelease.text").read_bytes().decode("utf-8"))
        except UnicodeDecodeError:
            raise Failure("the repository's Release is not UTF-8 text", code="repository") from None
        if signed != self.release:
            raise Failure("the repository's InRelease and Release say different things", code="repository")
        for field, value in {**REPOSITORY, "Acquire-By-Hash": "yes"}.items():
            if self.release.get(field) != value:
                raise Failure(f"the repository's {field} is {self.release.get(field)!r}, not {value!r}: it is "
                              "no repository of this project's", code="repository")
        self.date, self.indexes, self.packages, self.sources = self.release.get("Date", ""), {}, {}, {}
        now = datetime.datetime.now(datetime.timezone.utc)
        # apt's own bounds: a Date no more than Acquire::Max-FutureTime (10 s) ahead, a Valid-Until
        # not passed.
        if self.dated("Date") > now + datetime.timedelta(seconds=10):
            raise Failure(f"the repository is dated {self.date}, in the future, which apt refuses", code="repository")
        if "Valid-Until" in self.release and self.dated("Valid-Until") < now:
            raise Failure(f"the repository was valid until {self.release['Valid-Until']}, which apt refuses",
                          code="repository")
        package, _ = project()
        for entry in self.release.get("SHA256") or []:
            index = entry["name"]
            if index not in [SOURCES, *(f"{COMPONENT}/binary-{arch}/Packages" for arch in repository_architectures())]:
                raise Failure(f"the repository's Release lists {quoted(index)}, which no repository of this "
                              "project's holds", code="repository")
            data = open_beneath(top, f"dists/stable/{index}", SUMS_BOUND)
            if hashlib.sha256(data).hexdigest() != entry["sha256"] or len(data) != int(entry["size"]):
                raise Failure(f"the repository's {index} is not the one that its Release lists", code="repository")
            by_hash = f"dists/stable/{index.rsplit('/', 1)[0]}/by-hash/SHA256/{entry['sha256']}"
            if open_beneath(top, by_hash, SUMS_BOUND) != data:
                raise Failure(f"the repository's {by_hash}, which apt fetches, is not the {index} that its Release "
                              "lists", code="repository")
            self.indexes[index] = data
            if index == SOURCES:
                self.take_sources(top, data, package)
                continue
            for stanza in deb822.Packages.iter_paragraphs(io.StringIO(data.decode("utf-8")), use_apt_pkg=False):
                name = stanza.get("Filename", "")
                if not re.fullmatch(rf"pool/{COMPONENT}/{package[0]}/{package}/[A-Za-z0-9][A-Za-z0-9._+~-]*\.deb",
                                    name) or stanza.get("Package") != package:
                    raise Failure(f"the repository's {index} lists {quoted(name)}, which is no package of "
                                  "this project's", code="repository")
                deb = open_beneath(top, name, FILE_BOUND)
                if hashlib.sha256(deb).hexdigest() != stanza["SHA256"] or len(deb) != int(stanza["Size"]):
                    raise Failure(f"the repository's {name} is not the one that its {index} lists", code="repository")
                self.packages[name.rsplit("/", 1)[1]] = (stanza["Version"], deb)
        say(f"Repository {top}: signed by {fingerprint}, dated {self.date}, with {len(self.packages)} packages")

    def take_sources(self, top, data, package):
        for stanza in deb822.Sources.iter_paragraphs(io.StringIO(data.decode("utf-8")), use_apt_pkg=False):
            directory = f"pool/{COMPONENT}/{package[0]}/{package}"
            if stanza.get("Package") != package or stanza.get("Directory") != directory:
                raise Failure(f"the repository's {SOURCES} lists {quoted(stanza.get('Package', ''))} in "
                              f"{quoted(stanza.get('Directory', ''))}, which is no source package of this "
                              "project's", code="repository")
            for entry in stanza.get("Checksums-Sha256") or []:
                name = entry["name"]
                if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._+~-]*", name) or not source_file(name):
                    raise Failure(f"the repository's {SOURCES} lists {quoted(name)}, which is no file of a "
                                  "source package of this project's", code="repository")
                data = open_beneath(top, f"{directory}/{name}", FILE_BOUND)
                if hashlib.sha256(data).hexdigest() != entry["sha256"] or len(data) != int(entry["size"]):
                    raise Failure(f"the repository's {directory}/{name} is not the one that its {SOURCES} lists",
                                  code="repository")
                self.sources[name] = (stanza["Version"], data)

    def dated(self, field):
        try:
            return email.utils.parsedate_to_datetime(self.release[field])
        except (KeyError, TypeError, ValueError):
            raise Failure(f"the repository's {field} is no date: {self.release.get(field)!r}",
                          code="repository") from None


def repository_index(pool, date):
    """The repository's files, made from the packages of the pool by apt-ftparchive: each
    architecture's Packages, in the order of the packages' file names, and the Sources of the
    source packages, by version; each also by its SHA-256 (Acquire-By-Hash); and Release, written
    beside and moved in, as apt-ftparchive would list a half-written one."""
    require("An apt repository", ["apt-ftparchive"])
    top = pool.parent
    dists = top / "dists" / "stable"
    files = {}
    # Each index: its place, apt-ftparchive's command for it, its kind, and its stanzas' order.
    indexes = [(f"{COMPONENT}/binary-{arch}/Packages", ["--arch", arch, "packages"], deb822.Packages,
                lambda stanza: stanza["Filename"]) for arch in repository_architectures()]
    indexes.append((SOURCES, ["sources"], deb822.Sources, lambda stanza: debian_support.Version(stanza["Version"])))
    for index, command, kind, order in indexes:
        made = run(["apt-ftparchive", *command, "pool"], cwd=top)
        stanzas = sorted(kind.iter_paragraphs(io.StringIO(made), use_apt_pkg=False), key=order)
        text = "\n".join(stanza.dump() for stanza in stanzas)
        (dists / index).parent.mkdir(parents=True, exist_ok=True)
        (dists / index).write_text(text)
        by_hash = dists / index.rsplit("/", 1)[0] / "by-hash" / "SHA256"
        by_hash.mkdir(parents=True, exist_ok=True)
        (by_hash / hashlib.sha256(text.encode()).hexdigest()).write_text(text)
        files[index] = text
    options = [f"-oAPT::FTPArchive::Release::{field}={value}" for field, value in REPOSITORY.items()]
    options += [f"-oAPT::FTPArchive::Release::Date={date}", "-oAPT::FTPArchive::Release::Acquire-By-Hash=yes",
                f"-oAPT::FTPArchive::Release::Architectures={' '.join(repository_architectures())}",
                f"-oAPT::FTPArchive::Release::Components={COMPONENT}",
                "-oAPT::FTPArchive::Release::MD5=false", "-oAPT::FTPArchive::Release::SHA1=false",
                "-oAPT::FTPArchive::Release::SHA512=false"]
    release = run(["apt-ftparchive", *options, "release", "."], cwd=dists)
    (top / "Release.new").write_text(release)
    (top / "Release.new").rename(dists / "Release")
    return files, release


def publish(arguments, scratch):
    key = pinned_key(arguments.key)
    package, _ = project()
    output = Path(arguments.output).absolute()
    if output.is_symlink() or (output.exists() and not output.is_dir()) or not output.parent.is_dir():
        raise Failure(f"The repository is written into a folder, and {shown(output)} is none, or its parent is "
                      "no folder: give a folder, new or the earlier repository's", code="usage")
    releases = []
    for i, folder in enumerate(arguments.releases):
        download, version, commit, test = take_in_at(folder, key, scratch / f"release-{i}")
        if test:
            raise Failure(f"{folder} is a test release, not for publication", code="usage")
        releases.append((download, version, commit))
    gpg = Gpg(arguments.signing_key, scratch)
    try:
        keyring, fingerprint, _ = read_key(key, scratch / "key")
        if fingerprint not in gpg.fingerprints:
            raise Failure(f"The signing keys are {', '.join(gpg.fingerprints)}, and the repository's users check it "
                          f"with the key {fingerprint} ({shown(key)}): sign with that key's secret key too, or give "
                          "its public key with --key", code="other-key")
        pool_files = {}
        if arguments.earlier:
            earlier = Repository(Path(arguments.earlier), keyring, fingerprint, scratch / "earlier")
            pool_files = {name: data for name, (_, data) in (earlier.packages | earlier.sources).items()}
        epochs = []
        for download, version, commit in releases:
            epochs.append(int(run(["git", "-C", SOURCE, "show", "-s", "--format=%ct", commit],
                                  what=f"git, reading the time of {commit} (fetch it into this clone)").strip()))
            for name in download.sums:
                if name.endswith(".deb") or source_file(name):
                    deb = (download.copies / name).read_bytes()
                    if pool_files.get(name, deb) != deb:
                        raise Failure(f"the earlier repository holds {name} with other bytes than "
                                      f"{download.folder}'s", code="repository")
                    pool_files[name] = deb
        top = scratch / "repository"
        pool = top / "pool"
        (pool / COMPONENT / package[0] / package).mkdir(parents=True)
        for name, deb in sorted(pool_files.items()):
            (pool / COMPONENT / package[0] / package / name).write_bytes(deb)
        epoch = max(epochs)
        if arguments.earlier:
            # Later than the earlier one, by a second at least, as are its files' times: a client
            # that asks whether InRelease has changed since it fetched it is told that it has, even
            # where only its signatures have, or a release of an older commit is added.
            epoch = max(epoch, int(email.utils.parsedate_to_datetime(earlier.date).timestamp()) + 1)
        date = email.utils.format_datetime(datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc))
        repository_index(pool, date)
        dists = top / "dists" / "stable"
        gpg.sign(dists / "Release", "--clearsign", dists / "InRelease")
        gpg.sign(dists / "Release", "--detach-sign", dists / "Release.gpg")
    finally:
        gpg.close()
    replace_repository(top, output, Path(arguments.earlier).absolute() if arguments.earlier else None, epoch)
    say(f"Wrote the repository {output}, dated {date}, with {sum(name.endswith('.deb') for name in pool_files)} packages, signed by {', '.join(gpg.fingerprints)}")


def replace_repository(made, output, earlier, epoch):
    """The repository in place: into a folder that is new or empty, or over the earlier one, whose
    files the new one holds again; a folder with anything else is refused. Every file is dated
    by the repository's Date, which a web server gives as its time, so that a client asking
    whether it changed is told so."""
    if output.exists() and any(output.iterdir()) and output != earlier:
        raise Failure(f"{output} holds what is not the earlier repository given: give an empty folder, or "
                      "the earlier repository's own with --earlier", code="usage")
    files = sorted(str(path.relative_to(made)) for path in made.rglob("*") if path.is_file())
    new = Path(tempfile.mkdtemp(prefix=f".{output.name}.new.", dir=output.parent))
    for name in files:
        (new / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(made / name, new / name)
        os.utime(new / name, (epoch, epoch))
    for path in [new, *(p for p in new.rglob("*") if p.is_dir())]:
        os.chmod(path, 0o755)
    old = None
    if output.exists():
        old = Path(tempfile.mkdtemp(prefix=f".{output.name}.old.", dir=output.parent))
        os.rmdir(old)
        output.rename(old)
    new.rename(output)
    if old:
        # What the earlier repository's own index named, and its by-hash copies, go; all else stays.
        for path in sorted(old.rglob("*"), reverse=True):
            relative = str(path.relative_to(old))
            ours = relative.startswith(("dists/stable/", "pool/")) or relative in ("dists", "pool")
            if ours and path.is_file() and not path.is_symlink():
                path.unlink()
            elif ours and path.is_dir() and not any(path.iterdir()):
                path.rmdir()
        if not any(old.iterdir()):
            old.rmdir()
        else:
            say(f"warning: what the earlier repository held beside its own files is left in {old}")


def check_repository(arguments, scratch):
    key = pinned_key(arguments.key)
    keyring, fingerprint, _ = read_key(key, scratch / "key")
    repository = Repository(Path(arguments.repository), keyring, fingerprint, scratch / "repository")
    held = {}
    for i, folder in enumerate(arguments.releases):
        download, version, _, _ = take_in_at(folder, key, scratch / f"release-{i}")
        held[version] = download.sums
    differ = []
    package, _ = project()
    top = scratch / "again"
    pool = top / "pool" / COMPONENT / package[0] / package
    pool.mkdir(parents=True)
    for name, (deb_version, deb) in sorted((repository.packages | repository.sources).items()):
        # A release is of the upstream version; its packages carry a Debian revision beside it.
        version = debian_support.Version(deb_version).upstream_version
        if version not in held:
            raise Failure(f"No release of {version} was given, whose {name} (version {deb_version}) the "
                          "repository holds", code="repository")
        if held[version].get(name) != hashlib.sha256(deb).hexdigest():
            say(f"DIFFERS  {name}: it is not the one that the release of {version} holds")
            differ.append(name)
        else:
            say(f"same     {name}: the release of {version} holds it")
        (pool / name).write_bytes(deb)
    files, release = repository_index(top / "pool", repository.date)
    for index, text in files.items():
        same = repository.indexes.get(index) == text.encode()
        say(f"{'same    ' if same else 'DIFFERS '} dists/stable/{index}")
        if not same:
            differ.append(index)
    same = (scratch / "repository" / "Release").read_text() == release
    say(f"{'same    ' if same else 'DIFFERS '} dists/stable/Release")
    if not same:
        differ.append("Release")
    if differ:
        raise Failure(f"The repository is not what its packages and releases make: {', '.join(differ)}",
                      code="differs")
    say(f"Checked the repository: signed by {fingerprint}; its index is what its {len(repository.packages)} "
        "packages make, and each package is its release's")

