"""apt, of this machine, on lists of its own for the archives that a root is made from."""
import contextlib
import errno
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path
from urllib.parse import quote

from debian import deb822

from .base import PACKAGE_FILE, Failure, copy_hashed, quoted, say, shown, user_name, writable_cache
from .processes import clean_environment, locked, remove_tree, run
from .project import native_architecture, require

COMPONENT = "main"


def copy_uri(folder):
    """apt's URI of a folder, read by its copy method: apt splits a sources line at spaces, and
    takes a path's %20 for one."""
    return f"copy:{quote(str(folder))}"


def sandbox_user():
    """Whom apt becomes to fetch: _apt, as root; oneself otherwise, and as a root that a user
    namespace maps alone (unshare -r), which has no _apt to become."""
    if os.geteuid() != 0:
        return user_name()
    try:
        mapped = sum(int(count) for count in Path("/proc/self/uid_map").read_text().split()[2::3])
    except OSError:
        mapped = 1 << 32
    return "_apt" if mapped > 1 else "root"


class Archives:
    """Debian's archives for the suite (its updates and security too), or those given: the URL of
    an archive that serves the suite, signed by a key that apt trusts, or a folder of .deb and
    source packages, of which only the files whose SHA-256 is one of those accepted are indexed:
    a folder's own files are not signed, and apt runs the scripts of the packages it takes."""

    def __init__(self, suite, scratch, given=(), architectures=None, accepted=None, names=None):
        self.suite, self.scratch, self.accepted = suite, scratch, accepted
        self.architectures = architectures or [native_architecture()]
        self.lines, self.source_lines, self.debian, self.folders = [], [], [], []
        if not given:
            # Debian's archives of the suite, or those of them named.
            for uri, name in [("http://deb.debian.org/debian", suite),
                              ("http://deb.debian.org/debian", f"{suite}-updates"),
                              ("http://deb.debian.org/debian-security", f"{suite}-security")]:
                if names is None or name in names:
                    self.debian.append((uri, name))
                    self.lines.append(f"deb {uri} {name} {COMPONENT}")
                    self.source_lines.append(f"deb-src {uri} {name} {COMPONENT}")
        for archive in given:
            if "://" in archive:
                # A snapshot's lists are old by design; their signatures are checked all the same.
                self.lines.append(f"deb [check-valid-until=no] {archive} {suite} {COMPONENT}")
                self.source_lines.append(f"deb-src [check-valid-until=no] {archive} {suite} {COMPONENT}")
            elif Path(archive).is_dir():
                if accepted is None:
                    raise Failure(f"The archive {shown(archive)} is a folder, whose packages nothing signs: give "
                                  "the URL of an archive that Debian's keys sign (a folder is taken by verify "
                                  "alone, which takes of it only the packages that the release's record names)",
                                  code="unverified")
                index = self.index(Path(archive).resolve())
                self.folders.append(index)
                self.lines.append(f"deb [trusted=yes] {copy_uri(index)} ./")
                if (index / "Sources").stat().st_size:
                    self.source_lines.append(f"deb-src [trusted=yes] {copy_uri(index)} ./")
            else:
                raise Failure(f"The archive {shown(archive)} is neither a URL nor a folder", code="usage")
        # The lists of the binary packages and of the sources, in a folder of the cache named by the
        # archives and the architectures: apt-get update removes the lists of an architecture that
        # it was not asked for, which another run's questions would then miss. A cache of apt's
        # for each set of architectures that a question names.
        named = "\n".join([*self.lines, *sorted(self.architectures)])
        self.dir = writable_cache("apt", scratch) / hashlib.sha256(named.encode()).hexdigest()[:16]
        self.source_dir = self.dir / "sources"
        for folder in (self.dir, self.source_dir):
            for inner in ("lists/partial", "cache/archives/partial", "empty"):
                (folder / inner).mkdir(parents=True, exist_ok=True)
            (folder / "status").touch()
        # Another run that shares the cache may be reading them: each is replaced whole.
        for folder, lines in ((self.dir, self.lines), (self.source_dir, self.source_lines)):
            written = folder / f"sources.list.{os.getpid()}"
            written.write_text("".join(f"{line}\n" for line in lines))
            written.rename(folder / "sources.list")
        self.updated, self.holding = set(), 0

    @contextlib.contextmanager
    def exclusive(self):
        """One user of these lists and caches at a time, across processes; the threads of the one
        that holds them ask apt within its hold."""
        if self.holding:
            yield
            return
        with locked(self.dir):
            self.holding += 1
            try:
                yield
            finally:
                self.holding -= 1

    def index(self, folder):
        """A flat archive of the folder's accepted .deb and source packages (and the files that an
        accepted .dsc lists, each by its SHA-256 there), copied into the cache as each is hashed,
        so that what is indexed is what was checked; named by their checksums, so that another
        folder of the same files is the same archive, which is whole once it has its name. What
        is not taken is said."""
        cache = writable_cache("archives", self.scratch)
        copies = Path(tempfile.mkdtemp(prefix=".partial.", dir=cache))
        try:
            taken, listed = {}, {}
            names = sorted(entry for entry in os.listdir(folder)
                           if entry.endswith((".deb", ".dsc", ".tar.xz", ".tar.gz", ".tar.bz2")))
            for name in names:
                if not PACKAGE_FILE.fullmatch(name) or not (folder / name).is_file() or (folder / name).is_symlink():
                    say(f"Not taken from {shown(folder)}: {quoted(name)}, which is no plain regular file")
                    continue
                taken[name] = copy_hashed(folder / name, copies / name)
            for name in [name for name in taken if name.endswith(".dsc")]:
                if taken[name] in self.accepted:
                    for entry in deb822.Dsc((copies / name).read_text(errors="replace")).get("Checksums-Sha256") or []:
                        listed[entry["name"]] = entry["sha256"]
            for name, digest in list(taken.items()):
                if digest not in self.accepted and listed.get(name) != digest:
                    say(f"Not taken from {shown(folder)}: {name}, whose SHA-256 is not one that the record names")
                    (copies / name).unlink()
                    del taken[name]
            digest = hashlib.sha256(b"dpkg-scanpackages dpkg-scansources\n")
            for name, sha256 in sorted(taken.items()):
                digest.update(name.encode() + b"\0" + sha256.encode() + b"\n")
            index = cache / digest.hexdigest()[:16]
            if not index.is_dir():
                # dpkg's indexers name each file as it is here, where apt then fetches it.
                require("Indexing a folder of packages", ["dpkg-scanpackages", "dpkg-scansources"])
                (copies / "Packages").write_text(run(["dpkg-scanpackages", "--multiversion", ".", "/dev/null"],
                                                     cwd=copies))
                (copies / "Sources").write_text(run(["dpkg-scansources", "."], cwd=copies))
                # apt, as its sandbox's user, reads it.
                for path in copies.iterdir():
                    path.chmod(0o644)
                copies.chmod(0o755)
                try:
                    copies.rename(index)
                except OSError:
                    if not index.is_dir():  # else another run made the same archive first
                        raise
        finally:
            if copies.exists():
                shutil.rmtree(copies)
        return index

    def options(self, architectures=None, preferences=None, folder=None):
        folder = folder or self.dir
        architectures = architectures or self.architectures
        cache = folder / "cache" / ("-".join(architectures) + ".bin")
        return ["-o", f"Dir::Etc::SourceList={folder}/sources.list",
                "-o", f"Dir::Etc::SourceParts={folder}/empty",
                "-o", f"Dir::State::Lists={folder}/lists", "-o", f"Dir::Cache={folder}/cache",
                "-o", f"Dir::Cache::pkgcache={cache}", "-o", f"Dir::Cache::srcpkgcache={cache}.src",
                "-o", f"Dir::State::status={folder}/status", "-o", "Debug::NoLocking=true",
                "-o", f"Dir::Etc::Preferences={preferences or '/dev/null'}",
                "-o", f"Dir::Etc::PreferencesParts={folder}/empty",
                "-o", f"APT::Architectures={','.join(architectures)}", "-o", "Acquire::GzipIndexes=true",
                # The lists' signatures are checked, not their dates against this machine's clock,
                # which a check may set ahead; the versions are recorded, and a root holds them.
                "-o", "Acquire::Check-Valid-Until=false", "-o", "Acquire::Check-Date=false",
                "-o", f"APT::Sandbox::User={sandbox_user()}"]

    def update(self, folder=None):
        with self.exclusive():
            self._update(folder)

    def _update(self, folder=None):
        folder = folder or self.dir
        if folder not in self.updated:
            lines = self.lines if folder == self.dir else self.source_lines
            run(["apt-get", "-q", *self.options(folder=folder), "update", "--error-on=any"],
                what=f"apt, reading the archives ({'; '.join(lines)}),")
            self.updated.add(folder)

    def serving(self, architecture):
        """The names of Debian's archives of the suite whose signed Release, as apt fetched it,
        lists the architecture: Debian's security archive, for one, stops serving some of a
        release's architectures before the others (deb.debian.org_debian_dists_<name>_InRelease)."""
        with self.exclusive():
            self.update()
            names = []
            for uri, name in self.debian:
                listed = self.dir / "lists" / (uri.split("://", 1)[1].rstrip("/").replace("/", "_")
                                               + f"_dists_{name}_InRelease")
                release = deb822.Release(listed.read_text(errors="replace")) if listed.is_file() else {}
                if architecture in release.get("Architectures", "").split():
                    names.append(name)
            return names

    def ask(self, question, architectures=None, **arguments):
        """python3-apt's answer, as data, to a question of these lists (a function of the module
        askapt): in a process of its own, as python3-apt keeps one configuration and one list
        of architectures a process."""
        require("Asking apt what the archives serve", ["/usr/lib/python3/dist-packages/apt/__init__.py"])
        asked = {"question": question, "options": self.options(architectures)[1::2],
                 "arguments": arguments}
        result = subprocess.run([sys.executable, "-B", "-m", "releaser.askapt"], input=json.dumps(asked),
                                capture_output=True, text=True, env=clean_environment(
                                    PYTHONPATH=str(Path(__file__).resolve().parent.parent)))
        if result.returncode != 0:
            said = result.stderr.strip().splitlines()
            raise Failure(f"python3-apt, asked {question} of the archives ({'; '.join(self.lines)}), failed: "
                          + (said[-1] if said else f"exit status {result.returncode}"), code="apt")
        return json.loads(result.stdout)

    def served(self, names):
        """The versions that the archives serve of each package, "<name>[:<arch>]", each with the
        SHA-256 of its file as the archives' index gives it."""
        # Within the hold on the lists: another run's update may replace the files that apt's cache
        # of them names.
        with self.exclusive():
            self.update()
            return self.ask("served", names=list(names), native=self.architectures[0])

    def resolve(self, variant, packages, pins=None):
        """What a root of the variant with the packages holds, "<name>[:<arch>]" to version, as
        apt resolves it from nothing (as mmdebstrap's apt will), with the pins' versions; apt reads
        only the architectures that the packages name, beside this machine's. None, and why,
        where apt cannot."""
        with self.exclusive():
            return self._resolve(variant, packages, pins)

    def _resolve(self, variant, packages, pins):
        self.update()
        native = self.architectures[0]
        named = sorted({name.split(":")[1] for name in [*packages, *(pins or {})] if ":" in name} - {native})
        # The same question of the same lists has the same answer, kept in the cache.
        lists = sorted((entry.name, entry.stat().st_size, entry.stat().st_mtime_ns)
                       for entry in (self.dir / "lists").iterdir() if entry.is_file())
        key = hashlib.sha256(json.dumps([variant, packages, sorted((pins or {}).items()), named, lists]).encode())
        answer = self.dir / "answers" / f"{key.hexdigest()[:32]}.json"
        if answer.exists():
            return json.loads(answer.read_text()), []
        resolved, said = self.ask("resolved", [native, *named], variant=variant, packages=list(packages),
                                  pins=pins or {})
        if resolved is not None:
            answer.parent.mkdir(exist_ok=True)
            partial = answer.with_suffix(f".{os.getpid()}.{threading.get_ident()}")
            partial.write_text(json.dumps(resolved))
            partial.rename(answer)
        return resolved, said

    def fetch_source(self, package, version, folder):
        """Debian's source package of that version, as apt checks it against the archives' signed
        lists, into the folder, which is whole once it is there: it is fetched beside and renamed,
        for another run that shares the cache. False where the archives serve no such source; a
        fetch of one that they serve fails."""
        if not self.source_lines:
            return False
        with self.exclusive():
            return self._fetch_source(package, version, folder)

    def _fetch_source(self, package, version, folder):
        dsc = folder / f"{package}_{version.split(':', 1)[-1]}.dsc"
        if dsc.exists():
            return True
        self.update(self.source_dir)
        # apt-get itself, which fetches it, says by its exit status whether the lists serve it.
        source = ["apt-get", *self.options(folder=self.source_dir), "-q", "source"]
        if subprocess.run([*source, "--print-uris", f"{package}={version}"], capture_output=True,
                          env=clean_environment()).returncode != 0:
            return False
        source = ["apt-get", *self.options(folder=self.source_dir), "-q", "source"]
        folder.parent.mkdir(parents=True, exist_ok=True)
        partial = Path(tempfile.mkdtemp(prefix=f"{folder.name}.", suffix=".partial", dir=folder.parent))
        try:
            result = subprocess.run([*source, "--download-only", f"{package}={version}"], cwd=partial,
                                    capture_output=True, text=True, env=clean_environment())
            if result.returncode != 0:
                said = (result.stdout + result.stderr).strip().splitlines()[-5:]
                raise Failure(f"apt cannot fetch {package} {version}'s source, which the archives serve "
                              f"({'; '.join(self.source_lines)}):\n  " + "\n  ".join(said), code="fetch")
            try:
                partial.rename(folder)
            except OSError as error:
                if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                    raise
                if dsc.exists():  # made whole by a run on other archives
                    return True
                raise Failure(f"{folder} holds an unfinished fetch of {package} {version}'s source, "
                              "which is kept: remove it to fetch it again", code="fetch") from None
        finally:
            if partial.exists():
                remove_tree(partial)
        return True

