#!/usr/bin/python3
"""Makes, checks and publishes the releases of vowel_case_filter, from a clone of its repository.

  release.py dist [--signing-key SEC] [--glibc-sources DIR] [--test-release] [--dist DIR]
      The release of the commit checked out, in dist/ (or DIR). A tree whose tracked files have
      changes is refused, and so is a folder that holds anything but an earlier release. The
      source archive is written from the commit; every other artefact is built from it in a Debian
      root of the release's suite, made by mmdebstrap from the builds' packages alone, so that the
      release is what its source archive gives there, on whichever Debian it is made. Beside the
      artefacts: the source of each C library that a static tarball links in (from DIR, the root's
      glibc-source, or fetched with apt from the root's archives), the build record
      <package>-<version>.buildinfo, SHA256SUMS, whose first line names the version and the
      commit, and, given a key, its signature SHA256SUMS.asc. A static tarball whose C library's
      source the archives do not serve is left out, as the record says, unless --test-release
      keeps it in a test release, not for publication; a failed fetch of a source that they serve
      stops it. The folder changes only when the release is whole.
  release.py check [--key PUB] FOLDER
      A downloaded release, taken in as apt takes a repository: every entry judged by its name and
      type before anything is read; the signature of SHA256SUMS, by the pinned key, before the sums
      are read; then every file that they list, opened without following a link or blocking,
      copied within a bound and hashed. Prints what was checked: project, version, commit, signer.
  release.py verify [--key PUB] [--archive FOLDER|URL]... [--glibc-sources DIR] FOLDER
      check, then the release rebuilt in a root of the packages that its record names, at their
      versions, from Debian's archive or the archives given (a folder of .deb and source packages,
      or a snapshot's URL), and every file compared. Exits 0 only when every file of the sums is
      the same as its rebuild (the record is read, not rebuilt), and the rebuild lacks nothing.
  release.py publish --signing-key SEC [--key PUB] [--earlier REPO] --output REPO RELEASE...
      The Debian packages of the releases (each checked as check does) as a signed apt
      repository, REPO, with those of an earlier repository, which is checked as apt checks one.
      Its index is made by apt-ftparchive in the release's root, dated by the newest commit.
  release.py check-repository [--key PUB] REPO RELEASE...
      A repository checked as apt checks it, its index made again from its packages and compared,
      and each package found the same as the one that its version's release (checked) holds.
  release.py key FOLDER "NAME <ADDRESS>" [--made YYYYMMDDTHHMMSS]
      A signing key, ed25519 without a password: FOLDER/signing-key.sec, secret, and
      FOLDER/signing-key.gpg, public, binary as apt's Signed-By reads it; prints its fingerprint.
  release.py archive OUTPUT
      The source archive of the commit checked out: git's tar, gzip without name or time.
  release.py root make [--release | --suite S --variant V PACKAGE...] | run ROOT FOLDER CMD... | list ROOT
      A Debian root, cached in ~/.cache/vowel_case_filter/roots by the packages that make it, at
      their versions; a command run in one, read-only but FOLDER at /build, offline, with only
      HOME=/build/home, LC_ALL=C, PATH, TZ=UTC0 and SOURCE_DATE_EPOCH; its packages, as a record
      names them.
As root, or as an ordinary user with user namespaces and subordinate ids (mmdebstrap's unshare
mode). Debian's formats are read and written with python3-debian; apt answers what the archives
serve, bwrap enters a root, gpgv checks a signature and apt-ftparchive indexes a repository.
"""
import argparse
import concurrent.futures
import contextlib
import datetime
import email.utils
import errno
import fcntl
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    from debian import changelog, deb822
except ImportError:  # check, key and archive need no more than Python itself
    changelog = deb822 = None

SOURCE = Path(__file__).resolve().parent.parent
SUITE = "bookworm"  # the Debian release whose root builds a release, on any host
COMPONENT = "main"
# The repository's own names, fixed for good: apt refuses one whose Origin or Codename changes.
REPOSITORY = {"Origin": "vowel-case-filter", "Label": "vowel-case-filter", "Suite": "stable",
              "Codename": "stable"}
PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")  # a file name that is data, never an option
PACKAGE_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]*(:[a-z0-9]+)?")
VERSION = re.compile(r"[A-Za-z0-9.+~:-]+")
TEST_SUFFIX = ": a TEST RELEASE, not for publication"
# Bounds on what a download may make us copy: more than any release of this project holds.
SUMS_BOUND = 1 << 20
SIGNATURE_BOUND = 64 << 10
FILE_BOUND = 256 << 20
RELEASE_BOUND = 2 << 30
ROOT_DISK = 6 << 30  # what making a release's root may take, with mmdebstrap's scratch
WEAK_DIGESTS = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}  # OpenPGP hash algorithm numbers


class Failure(Exception):
    """A stop, with what failed and why; kept names a folder left for a look."""

    def __init__(self, message, kept=None):
        super().__init__(message)
        self.kept = kept


def say(*lines):
    """What is done, as it is done; root make keeps its standard output for the root's folder."""
    print(*lines, sep="\n", flush=True, file=progress)


progress = sys.stdout


def quoted(name):
    """A name of a download's, as data: as it is when plain, else as Python writes a string."""
    return name if PLAIN.fullmatch(str(name)) else repr(str(name))


def shown(path):
    """A path, as it is where it has no control character."""
    return str(path) if str(path).isprintable() else repr(str(path))


def cache_dir():
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "vowel_case_filter"


def writable_cache(name):
    """A folder of the cache, or, where this user may not write there (the cache of another user,
    whose roots it may still read), one of this run's scratch folder."""
    folder = cache_dir() / name
    with contextlib.suppress(OSError):
        folder.mkdir(parents=True, exist_ok=True)
    if os.access(folder, os.W_OK | os.X_OK):
        return folder
    folder = scratch_folder / "cache" / name
    folder.mkdir(parents=True, exist_ok=True)
    return folder


scratch_folder = Path(tempfile.gettempdir())  # main() sets it to the run's own


def run(command, what=None, **options):
    """The command's standard output; a failure names the command and ends with its output."""
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("text", True)
    if not shutil.which(str(command[0]), path=options.get("env", {}).get("PATH", os.environ.get("PATH"))):
        require(what or f"Running {command[0]}", [str(command[0])])
    result = subprocess.run([str(part) for part in command], capture_output=True,
                            env=options.pop("env", clean_environment()), **options)
    if result.returncode != 0:
        said = (result.stderr + result.stdout).strip().splitlines()[-30:]
        raise Failure(f"{what or shlex.join(map(str, command))} failed (exit status "
                      f"{result.returncode}):\n  " + "\n  ".join(said))
    return result.stdout


def clean_environment(**more):
    """What a tool of this machine runs with: its messages untranslated, nothing of the user's."""
    kept = {name: os.environ[name] for name in ("PATH", "HOME", "TMPDIR", "SOURCE_DATE_EPOCH",
                                                  "XDG_CACHE_HOME") if name in os.environ}
    kept.setdefault("PATH", "/usr/bin:/bin")
    return {**kept, "LC_ALL": "C", **more}


# The tools, and the packages that install them, from cmake/tools.txt and the list of targets.
def tools_table():
    table = {}
    for line in (SOURCE / "cmake/tools.txt").read_text().splitlines():
        fields = line.split()
        if fields and not line.startswith("#"):
            table[fields[0]] = fields[1]
    return table


def packages_of(tools):
    table, packages = tools_table(), []
    for tool in tools:
        package = table.get(tool)
        if not package:
            for triple in {target["triple"] for target in targets()}:
                if tool in (f"{triple}-g++", f"{triple}-gcc"):
                    package = f"g++-{triple}"
        if not package:
            raise Failure(f"cmake/tools.txt names no package for {tool}")
        if package not in packages:
            packages.append(package)
    return packages


def install_hint(tools):
    """How to install them, as the other languages' helpers say it (cmake/tools.cmake, lib.sh)."""
    packages = packages_of(tools)
    return f"install {'them' if len(packages) > 1 else 'it'} with: apt-get install {' '.join(packages)}"


def present(tool):
    return Path(tool).exists() if tool.startswith("/") else shutil.which(tool) is not None


def require(what, tools):
    missing = [tool for tool in tools if not present(tool)]
    if missing:
        raise Failure(f"{what} needs {', '.join(missing)}, which {'were' if len(missing) > 1 else 'was'} "
                      f"not found; {install_hint(missing)}")


def need_debian_library():
    if deb822 is None:
        raise Failure("This reads Debian's formats with python3-debian, which was not found; "
                      + install_hint(["/usr/lib/python3/dist-packages/debian/deb822.py"]))


# The project: its name and version (packaging/changelog), its commit, its targets.
def project(source=SOURCE):
    need_debian_library()
    with open(source / "packaging/changelog") as file:
        newest = changelog.Changelog(file, max_blocks=1)
    return newest.package, str(newest.version)


def commit_of(source=SOURCE):
    """The commit and its time; a clone that git cannot read stops with git's own message."""
    require("A release, made from a git checkout,", ["git"])
    if not (source / ".git").exists():
        raise Failure(f"A release is made from a git checkout, which {source} is not")
    commit, epoch = run(["git", "-C", source, "log", "-1", "--format=%H %ct"],
                        what=f"git, reading the commit of {source},").split()
    return commit, int(epoch)


def release_epoch(epoch):
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given and given != str(epoch):
        raise Failure(f"SOURCE_DATE_EPOCH={given} is set, but a release has one clock, its commit's "
                      f"time, {epoch}: unset SOURCE_DATE_EPOCH, or set it to that time")


def targets():
    lines = run(["cmake", "-P", SOURCE / "cmake/targets.cmake"]).split("\n")
    facts = lines[0].split()
    return [dict(zip(facts, line.split())) for line in lines[1:] if line.strip()]


def windows_triple():
    return run(["cmake", "-DWINDOWS=triple", "-P", SOURCE / "cmake/targets.cmake"]).strip()


def cross_targets():
    return [target for target in targets() if target["qemu"] != "-"]


def presets():
    """The presets that build a release: this machine's, Windows and each cross target's."""
    return ["release", "windows"] + [f"linux-{target['arch']}" for target in cross_targets()]


def root_packages():
    """The packages that a release's root is made of: its tools'; and, each where the archive
    serves it at the root's own C library's version, a cross target's own libc6-dev, which its
    static tarball then links (packaging/tarball.cmake) for the same source."""
    tools = ["cmake", "ninja", "gzip", "tar", "dpkg-deb", "dpkg-shlibdeps", "file", "readelf",
             "rpmbuild", "strip-nondeterminism", "apt-ftparchive", f"{windows_triple()}-g++-posix",
             f"{windows_triple()}-windres", "/usr/src/glibc/debian/changelog"]
    tools += ["g++" if target["qemu"] == "-" else f"{target['triple']}-g++" for target in targets()]
    return packages_of(tools), [f"libc6-dev:{target['arch']}" for target in cross_targets()]


def native_architecture():
    return run(["dpkg", "--print-architecture"]).strip()


# Processes: every child in a session of its own, so that a tool that signals its process group
# (mmdebstrap does, when it fails) reaches no neighbour, and each is ended when this one ends.
children = []


def start(command, **options):
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("env", clean_environment())
    child = subprocess.Popen([str(part) for part in command], start_new_session=True, **options)
    children.append(child)
    return child


def end_children():
    for child in children:
        if child.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(child.pid, signal.SIGTERM)
    for child in children:
        with contextlib.suppress(subprocess.TimeoutExpired):
            child.wait(timeout=30)
        if child.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(child.pid, signal.SIGKILL)
            child.wait()


# apt, of this machine, on lists of its own for the archives, which it checks as it checks its own.
class Archives:
    """Debian's archives for the suite (its updates and security too), or those given: a folder of
    .deb and source packages, which is indexed, or the URL of an archive that serves the suite."""

    def __init__(self, suite, given=(), architectures=None):
        self.suite = suite
        self.architectures = architectures or [native_architecture()]
        self.lines, self.source_lines = [], []
        if not given:
            for uri, name in [("http://deb.debian.org/debian", suite),
                              ("http://deb.debian.org/debian", f"{suite}-updates"),
                              ("http://deb.debian.org/debian-security", f"{suite}-security")]:
                self.lines.append(f"deb {uri} {name} {COMPONENT}")
                self.source_lines.append(f"deb-src {uri} {name} {COMPONENT}")
        for archive in given:
            if "://" in archive:
                # A snapshot's lists are old by design; their signatures are checked all the same.
                self.lines.append(f"deb [check-valid-until=no] {archive} {suite} {COMPONENT}")
                self.source_lines.append(f"deb-src [check-valid-until=no] {archive} {suite} {COMPONENT}")
            elif Path(archive).is_dir():
                index = self.index(Path(archive).resolve())
                self.lines.append(f"deb [trusted=yes] copy:{index} ./")
                if (index / "Sources").stat().st_size:
                    self.source_lines.append(f"deb-src [trusted=yes] copy:{index} ./")
            else:
                raise Failure(f"The archive {shown(archive)} is neither a URL nor a folder")
        # The lists of the binary packages, for every architecture, and of the sources, each in a
        # folder of the cache named by the archives; a cache of apt's for each set of architectures.
        self.dir = writable_cache("apt") / hashlib.sha256("\n".join(self.lines).encode()).hexdigest()[:16]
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

    @staticmethod
    def index(folder):
        """A flat archive of the folder's .deb and source packages, in the cache, named by their
        checksums: another folder of the same files is the same archive."""
        files = sorted(entry for entry in os.listdir(folder)
                       if entry.endswith((".deb", ".dsc", ".tar.xz", ".tar.gz", ".tar.bz2")))
        digest = hashlib.sha256(b"dpkg-scanpackages dpkg-scansources\n")
        for name in files:
            digest.update(name.encode() + b"\0" + sha256_file(folder / name).encode() + b"\n")
        index = writable_cache("archives") / digest.hexdigest()[:16]
        if not (index / "Sources").exists():
            shutil.rmtree(index, ignore_errors=True)
            index.mkdir(parents=True)
            for name in files:
                os.symlink(folder / name, index / name)
            # dpkg's indexers name each file by its link here, which apt then fetches.
            require("Indexing a folder of packages", ["dpkg-scanpackages", "dpkg-scansources"])
            (index / "Packages").write_text(run(["dpkg-scanpackages", "--multiversion", ".", "/dev/null"], cwd=index))
            (index / "Sources.new").write_text(run(["dpkg-scansources", "."], cwd=index))
            (index / "Sources.new").rename(index / "Sources")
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
                "-o", f"APT::Sandbox::User={'_apt' if os.geteuid() == 0 else user_name()}"]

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

    def served(self, names):
        """The versions that the archives serve of each package, by apt-cache madison."""
        with self.exclusive():
            return self._served(names)

    def _served(self, names):
        self.update()
        served = {name: set() for name in names}
        for line in run(["apt-cache", *self.options(), "madison", *names]).splitlines():
            fields = [field.strip() for field in line.split("|")]
            if len(fields) == 3 and fields[0] in served:
                served[fields[0]].add(fields[1])
        return served

    def resolve(self, variant, packages, pins=None):
        with self.exclusive():
            return self._resolve(variant, packages, pins)

    def _resolve(self, variant, packages, pins=None):
        """What a root of the variant with the packages holds, "<name>[:<arch>]" to version, as
        apt resolves it from nothing; with pins, at those versions (apt preferences). apt reads
        only the architectures that the packages name, beside this machine's."""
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
        preferences = Path(tempfile.mkstemp(prefix="preferences.", dir=self.dir)[1])
        stanzas = [deb822.Deb822({"Package": name, "Pin": f"version {version}", "Pin-Priority": "1001"})
                   for name, version in sorted((pins or {}).items())
                   if ":" not in name or name.split(":")[1] in named]
        preferences.write_text("\n".join(str(stanza) for stanza in stanzas))
        # mmdebstrap's variants: the essential packages, then apt, then those of priority required.
        base = {"essential": [f"?and(?architecture({native}),?essential)"],
                "apt": ["apt", f"?and(?architecture({native}),?essential)"],
                "minbase": ["apt", f"?and(?architecture({native}),?or(?essential,?priority(required)))"]}[variant]
        try:
            result = subprocess.run(
                ["apt-get", *self.options([native, *named], preferences), "-o", "APT::Install-Recommends=false",
                 "--simulate", "install", *base, *packages],
                capture_output=True, text=True, env=clean_environment())
        finally:
            preferences.unlink()
        if result.returncode != 0:
            return None, (result.stdout + result.stderr).strip().splitlines()[-10:]
        resolved = {}
        for line in result.stdout.splitlines():
            # "Inst <name>[:<arch>] (<version> <archive>... [<arch>])"
            if line.startswith("Inst "):
                name, version = line.split()[1], line.split("(", 1)[1].split()[0]
                resolved[name.removesuffix(f":{native}")] = version
        answer.parent.mkdir(exist_ok=True)
        answer.write_text(json.dumps(resolved))
        return resolved, []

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
        source = ["apt-get", *self.options(folder=self.source_dir), "-q", "source"]
        if subprocess.run([*source, "--print-uris", f"{package}={version}"], capture_output=True,
                          env=clean_environment()).returncode != 0:
            return False
        folder.parent.mkdir(parents=True, exist_ok=True)
        partial = Path(tempfile.mkdtemp(prefix=f"{folder.name}.", suffix=".partial", dir=folder.parent))
        try:
            result = subprocess.run([*source, "--download-only", f"{package}={version}"], cwd=partial,
                                    capture_output=True, text=True, env=clean_environment())
            if result.returncode != 0:
                said = (result.stdout + result.stderr).strip().splitlines()[-5:]
                raise Failure(f"apt cannot fetch {package} {version}'s source, which the archives serve "
                              f"({'; '.join(self.source_lines)}):\n  " + "\n  ".join(said))
            try:
                partial.rename(folder)
            except OSError as error:
                if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                    raise
                if dsc.exists():  # made whole by a run on other archives
                    return True
                raise Failure(f"{folder} holds an unfinished fetch of {package} {version}'s source, "
                              "which is kept: remove it to fetch it again") from None
        finally:
            if partial.exists():
                remove_tree(partial)
        return True


def user_name():
    import pwd
    return pwd.getpwuid(os.geteuid()).pw_name


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# The roots.
def may_make_roots(making=True):
    """As root, anything; an ordinary user needs user namespaces and, to make a root, subordinate
    ids (mmdebstrap's unshare mode, through newuidmap)."""
    if os.geteuid() == 0:
        return
    if subprocess.run(["unshare", "-r", "true"], capture_output=True).returncode != 0:
        raise Failure("A release's root needs root privileges or user namespaces, and this kernel "
                      "allows this user none: run as root")
    if not making:
        return
    if not present("newuidmap"):
        raise Failure("Making a release's root as an ordinary user needs newuidmap "
                      f"(apt-get install {packages_of(['newuidmap'])[0]}), or root privileges")
    name = user_name()
    try:
        listed = any(line.split(":")[0] == name for line in Path("/etc/subuid").read_text().splitlines())
    except OSError:
        listed = False
    if not listed:
        raise Failure(f"Making a release's root as an ordinary user needs subordinate ids for {name} "
                      f"in /etc/subuid (usermod --add-subuids 100000-165535 --add-subgids "
                      f"100000-165535 {name}), or root privileges")


def check_optional(packages):
    for package in packages:
        if not re.fullmatch(r"[a-z0-9][a-z0-9+.-]*:[a-z0-9]+", package):
            raise Failure(f"{quoted(package + '?')} is not <package>:<arch>?")


def resolve_root(archives, variant, packages, optional=(), pins=None):
    """Every package of the root and its version: those given and their dependencies, at the
    newest versions or at the pins; then each optional one (a library of another architecture)
    where the archives serve it at a version that leaves the others as they are, each tried alone,
    all at once."""
    with archives.exclusive():
        return resolved_root(archives, variant, packages, optional, pins)


def resolved_root(archives, variant, packages, optional, pins):
    resolved, said = archives.resolve(variant, packages, pins)
    if resolved is None:
        raise Failure("apt cannot make a root of " + " ".join(packages) + ":\n  " + "\n  ".join(said))
    pinned = {**(pins or {}), **resolved}

    def fits(package):
        more, _ = archives.resolve(variant, [*packages, package], pinned)
        return bool(more) and all(more.get(name) == version for name, version in resolved.items())
    with concurrent.futures.ThreadPoolExecutor() as pool:
        fitting = dict(zip(optional, pool.map(fits, optional)))
    for package in optional:
        if not fitting[package]:
            say(f"Left out of the root: {package}, which the archives do not serve at a version that it can take")
    taken = [package for package in optional if fitting[package]]
    if taken:
        more, said = archives.resolve(variant, [*packages, *taken], pinned)
        if not more or any(more.get(name) != version for name, version in resolved.items()):
            raise Failure(f"apt cannot make a root of {' '.join(packages)} with {' '.join(taken)} together, "
                          "though each fits alone:\n  " + "\n  ".join(said))
        resolved = more
    return resolved


def make_root(archives, variant, pins):
    """The folder of a root of the variant that holds exactly the pinned packages: one in the cache
    that holds them, however it was made, or one made by mmdebstrap. The .deb files that made it
    stay in its /var/cache/apt/archives."""
    roots = cache_dir() / "roots"
    wanted = sorted(f"{name} (= {version})" for name, version in pins.items())
    for listed in sorted(roots.glob("*.list")) if roots.is_dir() else []:
        if listed.read_text().splitlines() == wanted and Path(str(listed)[:-5]).is_dir():
            return checked_root(Path(str(listed)[:-5]), wanted)
    may_make_roots()
    require("A release's root", ["mmdebstrap"])
    mode = "root" if os.geteuid() == 0 else "unshare"
    includes = [line.replace(" (= ", "=")[:-1] for line in wanted]
    # This machine's architecture, and those of the packages: a root of the same packages is the
    # same root, whichever architectures apt was asked about.
    architectures = [archives.architectures[0]] + sorted({name.split(":")[1] for name in pins if ":" in name})
    key = hashlib.sha256(json.dumps([archives.suite, variant, mode, archives.lines, includes,
                                     architectures]).encode()).hexdigest()[:16]
    roots.mkdir(parents=True, exist_ok=True)
    root, making = roots / f"{archives.suite}-{key}", roots / f"{archives.suite}-{key}.making"
    with locked(roots):
        if (roots / f"{root.name}.list").exists():
            return checked_root(root, wanted)
        for old in (root, making):
            if old.exists():
                remove_tree(old)
        free = shutil.disk_usage(roots).free
        if free < ROOT_DISK:
            raise Failure(f"Making a root needs about {ROOT_DISK >> 30} GiB of free disk in {roots}, "
                          f"which has {free >> 30} GiB free")
        making.mkdir()
        say(f"Making a Debian {archives.suite} root ({variant}) of {len(pins)} packages, in {root}")
        started = datetime.datetime.now()
        try:
            mmdebstrap(archives, variant, mode, includes, architectures, making)
            for folder in ("build", "dev"):
                (making / "root" / folder).mkdir(exist_ok=True)
            (making / "root").rename(root)
        except BaseException:
            remove_tree(making)
            raise
        remove_tree(making)
        (roots / f"{root.name}.list.new").write_text("".join(f"{line}\n" for line in root_list(root)))
        (roots / f"{root.name}.list.new").rename(roots / f"{root.name}.list")
        taken = run(["du", "-sh", root]).split()[0]
        say(f"Made it in {(datetime.datetime.now() - started).seconds} s; it takes {taken} of disk")
    return checked_root(root, wanted)


def checked_root(root, wanted):
    """The root, where dpkg there lists exactly the packages wanted, each at its version."""
    held = root_list(root)
    if held != wanted:
        difference = sorted(set(held) ^ set(wanted))
        raise Failure(f"The root {root} holds other packages than those asked for (> held, < asked): "
                      + ", ".join(("> " if line in held else "< ") + line for line in difference[:20]))
    return root


def mmdebstrap(archives, variant, mode, includes, architectures, making):
    """As root, a directory target, in a mount namespace of its own, which takes its mounts with
    it however it ends; an ordinary user's unshare mode streams a tarball, which is unpacked as
    the user's own files, without the device nodes that bwrap gives the root."""
    lines, named = list(archives.lines), archives.suite
    copies = []
    try:
        for i, line in enumerate(lines):
            if " copy:" in line:
                # apt, as mmdebstrap's namespace runs it, reads a folder through a copy that all
                # may read; a flat archive has no suite, so the essential packages come from any.
                named = ""
                if mode == "unshare":
                    copy = Path(tempfile.mkdtemp(prefix="vowel_case_filter_debs.", dir="/tmp"))
                    copies.append(copy)
                    index = Path(line.split(" copy:")[1].split()[0])
                    for entry in index.iterdir():
                        shutil.copyfile(entry, copy / entry.name)
                        os.chmod(copy / entry.name, 0o644)
                    os.chmod(copy, 0o755)
                    lines[i] = line.replace(f"copy:{index}", f"copy:{copy}")
        binary = [line for line in lines if line.startswith("deb ")]
        command = ["mmdebstrap", f"--mode={mode}", f"--variant={variant}",
                   f"--architectures={','.join(architectures)}", "--skip=cleanup/apt/cache",
                   "--skip=essential/unlink", f"--include={','.join(includes)}", named]
        log = open(making / "log", "w")
        failed = run_mmdebstrap(command, binary, mode, making, log)
        log.close()
        if failed:
            said = [line for line in (making / "log").read_text(errors="replace").splitlines()
                    if not line.startswith("Get:")][-30:]
            raise Failure(f"mmdebstrap cannot make the root (exit status {failed}):\n  " + "\n  ".join(said))
    finally:
        for copy in copies:
            shutil.rmtree(copy, ignore_errors=True)


def run_mmdebstrap(command, binary, mode, making, log):
    """Its exit status; stopped, it is ended first, with all that it started."""
    try:
        if mode == "root":
            child = start(["unshare", "--mount", "--propagation", "private", *command,
                           making / "root", *binary], stdout=log, stderr=log,
                          env=clean_environment(TMPDIR=str(making)))
            failed = child.wait()
        else:
            (making / "root").mkdir()
            child = start([*command, "-", *binary], stdout=subprocess.PIPE, stderr=log,
                          env=clean_environment(TMPDIR="/tmp"))
            # tar would stop at the end of the archive, before the padding that ends the stream,
            # and mmdebstrap's write of it would fail; it reads on to the end of the stream.
            unpack = start(["unshare", "-r", "tar", "-x", "-C", making / "root", "--no-same-owner",
                            "--ignore-zeros", "--exclude=./dev/*"], stdin=child.stdout, stderr=log)
            child.stdout.close()
            failed, unpacked = child.wait(), unpack.wait()
            failed = failed or unpacked
        return failed
    except BaseException:
        end_children()
        raise


@contextlib.contextmanager
def locked(folder):
    """One maker of roots at a time, by a lock on the folder itself, which leaves no file."""
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield
    finally:
        os.close(descriptor)


def remove_tree(folder):
    """A root that an ordinary user made holds folders that only their owner may enter or change."""
    def opened(function, path, _):
        with contextlib.suppress(OSError):
            os.chmod(os.path.dirname(path), 0o700)
            os.chmod(path, 0o700)
            function(path)
    shutil.rmtree(folder, onerror=opened)
    if Path(folder).exists():
        raise Failure(f"{folder} cannot be removed")


def root_list(root):
    """Its packages, "<name>[:<arch>] (= <version>)" each, sorted, with the architecture of each
    that is not the root's own."""
    admin = ["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W"]
    native = run([*admin, "-f=${Architecture}", "dpkg"]).strip()
    packages = []
    for line in run([*admin, "-f=${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\n"]).splitlines():
        status, name, architecture, version = line.split("\t")
        if status.startswith("ii"):
            qualified = name if architecture in (native, "all") else f"{name}:{architecture}"
            packages.append(f"{qualified} (= {version})")
    return sorted(packages)


def root_environment(epoch=None):
    environment = {"HOME": "/build/home", "LC_ALL": "C", "PATH": "/usr/bin:/bin:/usr/sbin:/sbin",
                   "TZ": "UTC0"}
    if epoch is not None:
        environment["SOURCE_DATE_EPOCH"] = str(epoch)
    return dict(sorted(environment.items()))


def in_root(root, build, command, epoch=None):
    """The command line that runs a command in the root with bwrap: the root read-only, the build
    folder at /build, a scratch /tmp, /var/tmp and /dev, no network, its own PIDs, umask 022 and
    only the root's environment."""
    may_make_roots(making=False)
    line = ["bwrap", "--ro-bind", root, "/", "--bind", build, "/build", "--dev", "/dev",
            "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs", "/var/tmp", "--unshare-pid",
            "--unshare-net", "--unshare-ipc", "--unshare-uts", "--die-with-parent", "--clearenv"]
    line += ["--cap-drop", "ALL"] if os.geteuid() == 0 else ["--unshare-user", "--uid", "0", "--gid", "0"]
    for name, value in root_environment(epoch).items():
        line += ["--setenv", name, value]
    return [*line, "--chdir", "/build", "sh", "-c", 'umask 022 && mkdir -p /build/home && exec "$@"',
            "sh", *command]


# The source archive, and the builds of it in the root.
def source_archive(output, source=SOURCE):
    """<package>-<version>.tar.gz of the commit checked out, holding <package>-<version>/: git's
    tar, run without the builder's configuration (tar.umask, for one), compressed by gzip without a
    name or time, so that its bytes do not change with git's own compression (git 2.38)."""
    package, version = project(source)
    commit_of(source)
    top = f"{package}-{version}"
    environment = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "GIT_CONFIG_NOSYSTEM": "1",
                   "LC_ALL": "C"}
    archive = subprocess.run(["git", "-C", str(source), "archive", "--format=tar", f"--prefix={top}/",
                              "HEAD"], capture_output=True, env=environment, stdin=subprocess.DEVNULL)
    if archive.returncode:
        raise Failure(f"git cannot write the source archive: {archive.stderr.decode(errors='replace')}")
    packed = subprocess.run(["gzip", "-9", "-n", "-c"], input=archive.stdout, capture_output=True,
                            env=environment)
    if packed.returncode:
        raise Failure(f"gzip cannot compress {output}")
    Path(output).write_bytes(packed.stdout)
    return top


class Builds:
    """Every preset's build of an unpacked source archive, /build/<tree> in the root, each with its
    log in <build>/logs, all at once; and what each build's makers say that they made."""

    def __init__(self, root, build, tree, epoch):
        self.root, self.build, self.tree, self.epoch = root, build, tree, epoch
        (build / "logs").mkdir(exist_ok=True)

    def step(self, step, presets):
        """Configure (without the tests), or build and package; the presets whose step failed,
        each with the end of its log."""
        script = ('cmake --preset "$1" -DBUILD_TESTING=OFF' if step == "configure"
                  else 'cmake --build --preset "$1" && cpack --preset "$1"')
        running = {}
        for preset in presets:
            log = open(self.build / "logs" / f"{preset}.log", "a")
            command = in_root(self.root, self.build, ["sh", "-c", f'cd "/build/{self.tree}" && {script}',
                                                      "sh", preset], self.epoch)
            running[preset] = start(command, stdout=log, stderr=log)
            log.close()
        failed = []
        for preset, child in running.items():
            if child.wait() != 0:
                lines = (self.build / "logs" / f"{preset}.log").read_text(errors="replace").splitlines()
                failed.append(f"{preset}, whose {step} failed ({self.build}/logs/{preset}.log ends):\n    "
                              + "\n    ".join(lines[-20:]))
        return failed

    def made(self, presets):
        """What the builds made, by their makers' lists (packaging/package.cmake): each artefact,
        as (preset, file), and each C library source that a static tarball needs beside it, as
        (version, file) once each, with the tarballs that need it."""
        artefacts, sources = [], {}
        for preset in presets:
            folder = self.build / self.tree / "build" / preset / "artefacts"
            lists = (folder / "lists.txt").read_text().split() if (folder / "lists.txt").exists() else []
            for name in lists:
                if not (folder / name).exists():
                    continue
                made = [line.split() for line in (folder / name).read_text().splitlines() if line]
                tarballs = [fields[1] for fields in made if fields[0] == "tarball"]
                for fields in made:
                    if fields[0] == "glibc-source" and len(fields) == 3:
                        sources.setdefault((fields[1], fields[2]), []).extend(tarballs)
                    elif len(fields) == 2 and PLAIN.fullmatch(fields[1]):
                        artefacts.append((preset, fields[1]))
                    else:
                        raise Failure(f"{folder}/{name} has a line that names no artefact: {' '.join(fields)}")
        return artefacts, sources

    def run(self, command):
        result = subprocess.run(in_root(self.root, self.build, command, self.epoch),
                                capture_output=True, text=True, stdin=subprocess.DEVNULL)
        return result.returncode, (result.stdout + result.stderr).strip()


def glibc_source(builds, archives, version, file, given=None):
    """The C library's source of that version, packed in the root into <build>/out/<file>, as the
    LGPL asks it to be given beside the program: glibc-source_<version>.tar, holding
    glibc-source_<version>/, made from Debian's glibc source package of that version (the .dsc and
    the files that it lists) in the folder given, or else from the root's package glibc-source
    where it is of that version, or else fetched by apt from the archives. Each is checked to be
    of that version and whole. Returns None, "missing" where none has it, or what is wrong."""
    top, unversioned = f"glibc-source_{version}", version.split(":", 1)[-1]
    dsc_name = f"glibc_{unversioned}.dsc"
    out = builds.build / "out"
    out.mkdir(exist_ok=True)
    tar = ["tar", "--create", f"--file=/build/out/{file}", "--sort=name", "--format=gnu", "--owner=0",
           "--group=0", "--numeric-owner", "--mode=u=rwX,go=rX", f"--mtime=@{builds.epoch}"]
    folder = Path(given) if given and (Path(given) / dsc_name).exists() else None
    installed = builds.root / "usr/src/glibc/debian/changelog"
    if folder is None and installed.exists():
        with open(installed) as changes:
            if str(changelog.Changelog(changes, max_blocks=1).version) == version:
                status, said = builds.run([*tar, "--directory=/usr/src", f"--transform=s,^glibc,{top},",
                                           "glibc"])
                return None if status == 0 else f"it cannot be packed in the root: {said}"
    if folder is None:
        folder = writable_cache("sources") / f"glibc_{unversioned}"
        if not archives.fetch_source("glibc", version, folder):
            return "missing"
    with open(folder / dsc_name) as file_of_dsc:
        dsc = deb822.Dsc(file_of_dsc)
    wrong = []
    if dsc.get("Version") != version:
        return f"{folder}/{dsc_name} is the source of glibc {dsc.get('Version')}, not of {version}"
    listed = dsc.get("Checksums-Sha256") or []
    if not listed:
        return f"{folder}/{dsc_name} lists no files"
    for entry in listed:
        name = entry["name"]
        if not PLAIN.fullmatch(name):
            wrong.append(f"{folder}/{dsc_name} lists {quoted(name)}, which is no plain file name")
        elif not (folder / name).is_file():
            wrong.append(f"{folder} lacks {name}, which {dsc_name} lists")
        elif sha256_file(folder / name) != entry["sha256"]:
            wrong.append(f"{folder}/{name} is not the file that {dsc_name} lists: its SHA-256 differs")
    if wrong:
        return "; ".join(wrong)
    sources = builds.build / "sources"
    shutil.rmtree(sources, ignore_errors=True)
    sources.mkdir()
    names = sorted([dsc_name, *(entry["name"] for entry in listed)])
    for name in names:
        shutil.copyfile(folder / name, sources / name)
    status, said = builds.run([*tar, "--directory=/build/sources", f"--transform=s,^,{top}/,", *names])
    shutil.rmtree(sources)
    return None if status == 0 else f"it cannot be packed in the root: {said}"


# Signatures, with gpg and gpgv.
class Gpg:
    """A keyring of a scratch folder's own, which holds the secret key that signs."""

    def __init__(self, secret, scratch):
        require("Signing", ["gpg", "gpgconf", "gpg-agent"])
        self.home = scratch / "gnupg"
        self.home.mkdir(mode=0o700)
        if not Path(secret).is_file():
            raise Failure(f"There is no signing key {secret}")
        imported = subprocess.run(["gpg", "--homedir", str(self.home), "--batch", "--import", str(secret)],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                  env=clean_environment())
        if imported.returncode:
            raise Failure(f"gpg cannot read a secret key in {secret}: {imported.stderr.strip()}")
        self.secret = secret
        (scratch / "signed").write_text("a test of the key\n")
        self.sign(scratch / "signed", "--detach-sign", scratch / "signed.asc")

    def sign(self, path, how, output, at=None):
        """--detach-sign (armoured) or --clearsign, at the time given (the key must be older)."""
        faked = ["--faked-system-time", f"{at}!"] if at is not None else []
        result = subprocess.run(["gpg", "--homedir", str(self.home), "--batch", "--yes", "--pinentry-mode",
                                 "loopback", "--passphrase", "", *faked, "--armor", "--digest-algo", "SHA512",
                                 how, "--output", str(output), str(path)],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                env=clean_environment())
        if result.returncode:
            raise Failure(f"gpg cannot sign with {self.secret} (a key that asks for a password cannot sign "
                          f"here; one made after the time it signs at cannot either): {result.stderr.strip()}")

    def close(self):
        subprocess.run(["gpgconf", "--homedir", str(self.home), "--kill", "all"], capture_output=True)


def read_key(key, scratch):
    """The pinned key: the file's one OpenPGP public key, binary or armoured, as a binary keyring
    for gpgv; returns (keyring, fingerprint, user id)."""
    require("Checking a signature", ["gpg", "gpgv"])
    path = Path(key)
    if not path.is_file():
        raise Failure(f"not verified: there is no key file {shown(key)}")
    (scratch / "keyring").mkdir(mode=0o700, parents=True, exist_ok=True)
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--fixed-list-mode", "--show-keys", str(path)],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL,
                             env=clean_environment(GNUPGHOME=str(scratch / "keyring")))
    records = [line.split(":") for line in listing.stdout.splitlines()]
    primaries, uid = [], ""
    for i, fields in enumerate(records):
        if fields[0] == "pub" and i + 1 < len(records) and records[i + 1][0] == "fpr":
            primaries.append(records[i + 1][9])
        elif fields[0] == "uid" and not uid:
            uid = fields[9]
    if listing.returncode or not primaries:
        raise Failure(f"not verified: {key} holds no OpenPGP public key that gpg can read (give the key "
                      f"as gpg --export writes it, binary or armoured, not a keyring such as pubring.kbx): "
                      f"{listing.stderr.strip()}")
    if len(primaries) > 1:
        raise Failure(f"not verified: {key} holds {len(primaries)} keys ({', '.join(primaries)}): give the "
                      "file of the project's key alone, which pins it")
    keyring = scratch / "key.gpg"
    data = path.read_bytes()
    if data.lstrip().startswith(b"-----BEGIN PGP"):
        run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring, path],
            env=clean_environment(GNUPGHOME=str(scratch / "keyring")))
    else:
        keyring.write_bytes(data)
    return keyring, primaries[0], uid


REFUSED_STATUS = {"BADSIG": "it is bad", "ERRSIG": "it cannot be checked", "EXPSIG": "it has expired",
                  "EXPKEYSIG": "its key has expired", "REVKEYSIG": "its key is revoked",
                  "KEYREVOKED": "its key is revoked", "KEYEXPIRED": "its key has expired",
                  "NO_PUBKEY": "it is by another key", "NODATA": "it holds no signature",
                  "UNEXPECTED": "it holds what no signature does", "FAILURE": "gpgv failed"}


def check_signature(keyring, fingerprint, signature, signed, what):
    """gpgv's status, as apt reads it: one good, valid signature, by the pinned key, with a strong
    digest; a revoked or expired key, another key, SHA-1 or RIPEMD-160 is refused."""
    result = subprocess.run(["gpgv", "--status-fd", "1", "--weak-digest", "SHA1", "--weak-digest", "RIPEMD160",
                             "--keyring", str(keyring), *([str(signature)] if signature else []), str(signed)],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, env=clean_environment())
    status = [line.split()[1:] for line in result.stdout.splitlines() if line.startswith("[GNUPG:] ")]
    keywords = [fields[0] for fields in status if fields]
    valid = [fields for fields in status if fields[0] == "VALIDSIG"]
    # ERRSIG <key> <public key algorithm> <hash algorithm> ...: gpgv refuses a weak digest so.
    weak = [WEAK_DIGESTS[fields[3]] for fields in status if fields[0] == "ERRSIG" and len(fields) > 3
            and fields[3] in WEAK_DIGESTS]
    reasons = [f"its digest is {digest}, which apt refuses" for digest in weak]
    reasons += [why for keyword, why in REFUSED_STATUS.items() if keyword in keywords]
    if keywords.count("NEWSIG") > 1:
        reasons.append("it holds more than one signature")
    if not reasons and (result.returncode or "GOODSIG" not in keywords or len(valid) != 1):
        reasons.append("gpgv does not call it good and valid")
    if not reasons and valid[0][-1] != fingerprint:
        reasons.append(f"it is by the key {valid[0][-1]}, not the pinned {fingerprint}")
    if not reasons and valid[0][7] in WEAK_DIGESTS:
        reasons.append(f"its digest is {WEAK_DIGESTS[valid[0][7]]}, which apt refuses")
    if reasons:
        said = result.stderr.strip().replace("\n", "\n  ")
        raise Failure(f"not verified: the signature of {what} does not verify with the key {fingerprint}: "
                      f"{'; '.join(dict.fromkeys(reasons))}\n  {said}")


# Taking in a download.
class Download:
    """A downloaded release folder, which may be hostile, taken in: see check."""

    def __init__(self, folder, key, scratch):
        self.folder, self.copies = folder, scratch / "release"
        descriptor = self.open_folder(folder)
        try:
            present = self.judge_entries(descriptor)
            for name in ("SHA256SUMS", "SHA256SUMS.asc"):
                if name not in present:
                    raise Failure(f"not verified: {shown(folder)} has no {name}")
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
                raise Failure("\n".join(refused) + f"\n{shown(folder)} does not match its SHA256SUMS")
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
                              "the release's folder itself, whose entries are all that is read") from None
            raise Failure(f"{shown(folder)} is not a folder: {error.strerror}") from None

    @staticmethod
    def judge_entries(descriptor):
        """Every entry by its name and its type alone, read with no call that could block."""
        present, refused = [], []
        for name in sorted(os.listdir(descriptor)):
            mode = os.stat(name, dir_fd=descriptor, follow_symlinks=False).st_mode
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
            raise Failure("\n".join(refused) + "\nThe folder is refused, and nothing of it was read")
        return present

    @staticmethod
    def open_regular(descriptor, name, bound):
        """The entry, opened once, not followed if it became a link, not waited on if it became a
        FIFO, and refused unless it is a regular file within the bound."""
        try:
            opened = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=descriptor)
        except OSError as error:
            reason = "it became a symbolic link" if error.errno == errno.ELOOP else error.strerror
            raise Failure(f"refused: {name}: {reason}, not a regular file") from None
        status = os.fstat(opened)
        if not stat.S_ISREG(status.st_mode):
            os.close(opened)
            raise Failure(f"refused: {name}: it became something other than a regular file")
        if status.st_size > bound:
            os.close(opened)
            raise Failure(f"refused: {name}: {status.st_size} bytes, more than a release of this project holds "
                          f"({bound} bytes)")
        os.set_blocking(opened, True)
        return os.fdopen(opened, "rb")

    @staticmethod
    def read(descriptor, name, bound):
        with Download.open_regular(descriptor, name, bound) as file:
            data = file.read(bound + 1)
        if len(data) > bound:
            raise Failure(f"refused: {name}: it grew past {bound} bytes while it was read")
        return data

    def copy(self, descriptor, name, sum_, bound):
        digest, copied = hashlib.sha256(), 0
        with self.open_regular(descriptor, name, min(FILE_BOUND, bound)) as file, \
                open(self.copies / name, "wb") as copy:
            for block in iter(lambda: file.read(1 << 20), b""):
                copied += len(block)
                if copied > min(FILE_BOUND, bound):
                    raise Failure(f"refused: {name}: it grew past what a release of this project holds "
                                  "while it was copied")
                digest.update(block)
                copy.write(block)
        if digest.hexdigest() != sum_:
            raise Failure(f"changed since it was summed: {name}")
        return copied

    @staticmethod
    def parse_sums(data):
        """The one reading of the sums: printable ASCII lines, a first comment, then
        "<SHA-256>  <plain file name>" a line, each name once."""
        for offset, byte in enumerate(data):
            if not (0x20 <= byte <= 0x7E or byte == 0x0A):
                raise Failure(f"SHA256SUMS is refused: it holds the byte 0x{byte:02x} at offset {offset}, "
                              "and a sums file holds printable ASCII and line ends alone")
        text = data.decode("ascii")
        if not text.endswith("\n"):
            raise Failure("SHA256SUMS is refused: its last line has no line end")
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
            raise Failure("\n".join(refused) + "\nSHA256SUMS is refused")
        return header, sums

    def release(self):
        """(project, version, commit, test release) that the signed first line names."""
        found = re.fullmatch(r"# ([a-z0-9][a-z0-9+.-]*) ([A-Za-z0-9.+~:-]+), commit ([0-9a-f]{40})"
                             rf"({re.escape(TEST_SUFFIX)})?", self.header)
        if not found:
            raise Failure("SHA256SUMS does not begin with the line that names its release and commit, "
                          "'# <project> <version>, commit <commit>'")
        return found.group(1), found.group(2), found.group(3), bool(found.group(4))


# The build record, in the form of Debian's .buildinfo (deb-buildinfo(5)).
def write_record(path, folder, files, root, fields):
    """What was built, from which commit, in a root of which packages at which versions (all of
    the root's, as dpkg lists them there), in which environment, and what came out."""
    package, version = project()
    record = deb822.BuildInfo()
    architectures = {"source"} | {name.rsplit("_", 1)[1][:-4] for name in files if name.endswith(".deb")}
    record.update({"Format": "1.0", "Source": package, "Binary": package,
                   "Architecture": " ".join(sorted(architectures)), "Version": version})
    record.update(fields)
    sized = [(name, str((folder / name).stat().st_size)) for name in files]
    for field, algorithm in [("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")]:
        record[field] = [{algorithm: hashlib.new(algorithm, (folder / name).read_bytes()).hexdigest(),
                          "size": size, "name": name} for name, size in sized]
    record["Build-Origin"] = "Debian"
    record["Build-Architecture"] = native_architecture()
    record["Build-Date"] = email.utils.format_datetime(datetime.datetime.now(datetime.timezone.utc))
    record["Installed-Build-Depends"] = "\n " + ",\n ".join(root_list(root))
    record["Environment"] = "".join(f'\n {name}="{value}"' for name, value in root_environment(
        fields["Source-Date-Epoch"]).items())
    path.write_text(record.dump())


def record_pins(record, name):
    """The record's packages, "<name>[:<arch>]" to version, each checked to be a Debian package's
    name and version and nothing else, as they become arguments of apt and mmdebstrap."""
    pins = {}
    for relation in record.relations["installed-build-depends"]:
        entry = relation[0] if len(relation) == 1 else {}
        qualified = entry.get("name", "") + (f":{entry['archqual']}" if entry.get("archqual") else "")
        version = entry.get("version") or ("", "")
        if (not PACKAGE_NAME.fullmatch(qualified) or version[0] != "=" or not VERSION.fullmatch(version[1])
                or entry.get("arch") or entry.get("restrictions")):
            raise Failure(f"{name} names a package of its root that is no Debian package at one version: "
                          f"{quoted(str(relation))}")
        pins[qualified] = version[1]
    if not pins:
        raise Failure(f"{name} names no package of the root that built the release")
    return pins


def test_release_text(name, commit, missing):
    return (f"{name} ({commit}) is a test release, not for publication: it lacks the source of "
            f"{missing}, which the static tarballs link in.\n")


def the_release_root(archives=None, pins=None):
    """The root of a release: of its packages at the archives' newest versions, or at the pins."""
    packages, optional = root_packages()
    architectures = [native_architecture()] + [name.split(":")[1] for name in optional]
    archives = archives or Archives(SUITE, architectures=architectures)
    if pins is None:
        pins = resolve_root(archives, "apt", packages, optional)
    root = make_root(archives, "apt", pins)
    return root, archives


# dist
def dist(arguments, scratch):
    package, version = project()
    name = f"{package}-{version}"
    folder = Path(arguments.dist or SOURCE / "dist").absolute()
    commit, epoch = commit_of()
    changed = run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no"]).rstrip()
    if changed:
        raise Failure("A release is made from a commit, but these tracked files have changes; commit them "
                      f"or undo them:\n{changed}")
    release_epoch(epoch)
    listed = earlier_release(folder)
    require("A release", ["mmdebstrap", "bwrap", "apt-ftparchive"])
    gpg = Gpg(arguments.signing_key, scratch) if arguments.signing_key else None
    try:
        root, archives = the_release_root()
        build, staging = scratch / "build", scratch / "release"
        build.mkdir()
        staging.mkdir()
        archive = f"{name}.tar.gz"
        say(f"Writing {archive} from {commit}")
        source_archive(staging / archive)
        run(["tar", "-xzf", staging / archive, "-C", build])
        builds = Builds(root, build, name, epoch)
        say(f"Configuring every preset's build of it, in {root}")
        failed = builds.step("configure", presets())
        if failed:
            raise Failure("The release's builds failed, and {} is as it was:\n  {}".format(
                folder, "\n  ".join(failed)), kept=scratch)
        _, sources = builds.made(presets())
        files, missing, left_out, wrong, libraries = [archive], [], {}, [], []
        for (glibc, file), tarballs in sorted(sources.items()):
            error = glibc_source(builds, archives, glibc, file, arguments.glibc_sources)
            if error == "missing":
                missing.append(f"glibc {glibc}")
                for tarball in tarballs:
                    left_out[tarball] = f"its C library's source, glibc {glibc}'s, cannot be had"
            elif error:
                wrong.append(error.replace("/build/sources", str(arguments.glibc_sources)))
            else:
                shutil.copyfile(build / "out" / file, staging / file)
                files.append(file)
            libraries += [f"{tarball}: glibc {glibc}, {file}" for tarball in tarballs]
        if wrong:
            raise Failure("A C library's source is not the one its tarball links in:\n  " + "\n  ".join(wrong))
        fields = {"Commit": commit, "Source-Date-Epoch": str(epoch)}
        if missing and arguments.test_release:
            fields["Test-Release"] = f"yes: not for publication, as it lacks the source of {', '.join(missing)}"
            (staging / "TEST-RELEASE.txt").write_text(test_release_text(name, commit, ", ".join(missing)))
            files.append("TEST-RELEASE.txt")
            left_out = {}
        else:
            fields["Test-Release"] = "no"
        fields["Debian-Release"] = (root / "etc/debian_version").read_text().split()[0]
        fields["Debian-Suite"] = SUITE
        fields["C-Libraries"] = "".join(f"\n {line}" for line in sorted(libraries))
        if left_out:
            for tarball, why in left_out.items():
                say(f"Left out: {tarball}, as {why}")
            fields["Left-Out"] = "".join(f"\n {tarball}: {why}" for tarball, why in sorted(left_out.items()))
        say("Building and packaging every preset")
        failed = builds.step("build", presets())
        if failed:
            raise Failure("The release's builds failed, and {} is as it was:\n  {}".format(
                folder, "\n  ".join(failed)), kept=scratch)
        artefacts, _ = builds.made(presets())
        for preset, file in artefacts:
            if file in files:
                raise Failure(f"Two builds made {file}")
            if file not in left_out:
                shutil.copyfile(build / name / "build" / preset / file, staging / file)
                files.append(file)
        files.sort()
        record = f"{name}.buildinfo"
        write_record(staging / record, staging, files, root, fields)
        files = sorted(files + [record])
        sums = f"# {package} {version}, commit {commit}"
        if fields["Test-Release"] != "no":
            sums += TEST_SUFFIX
        sums += "\n" + "".join(f"{sha256_file(staging / file)}  {file}\n" for file in files)
        (staging / "SHA256SUMS").write_text(sums)
        files.append("SHA256SUMS")
        if gpg:
            gpg.sign(staging / "SHA256SUMS", "--detach-sign", staging / "SHA256SUMS.asc")
            files.append("SHA256SUMS.asc")
    finally:
        if gpg:
            gpg.close()
    put_in_place(staging, files, folder, listed)
    say(f"Wrote {folder} from {commit}, with SHA256SUMS:", sums)


def earlier_release(folder):
    """The files of the release that the folder holds, which a new one replaces; a folder that
    holds anything else is refused."""
    if not folder.exists():
        return []
    if not folder.is_dir() or folder.is_symlink():
        raise Failure(f"{folder} is a file, not a folder for the release")
    listed = ["SHA256SUMS", "SHA256SUMS.asc"]
    if (folder / "SHA256SUMS").is_file():
        for line in (folder / "SHA256SUMS").read_text(errors="replace").splitlines():
            found = re.fullmatch(r"[0-9a-f]{64}  ([^/]+)", line)
            if found:
                listed.append(found.group(1))
    foreign = sorted(entry.name for entry in folder.iterdir()
                     if entry.name not in listed or entry.is_symlink() or entry.is_dir())
    if foreign:
        raise Failure(f"{folder} holds what no release of this project's wrote: {', '.join(foreign)}. A release "
                      "replaces only an earlier one: move these away, or give another folder with --dist")
    return [name for name in listed if (folder / name).exists()]


def put_in_place(staging, files, folder, listed):
    """The new folder is made beside the old, on its file system, and takes its place in two
    renames, so that it is missing only between them; then the earlier one's files go, which its
    sums listed, and no other."""
    parent = folder.parent
    parent.mkdir(parents=True, exist_ok=True)
    new = Path(tempfile.mkdtemp(prefix=f".{folder.name}.new.", dir=parent))
    for file in files:
        shutil.copyfile(staging / file, new / file)
    os.chmod(new, 0o755)
    old = None
    if folder.exists():
        old = Path(tempfile.mkdtemp(prefix=f".{folder.name}.old.", dir=parent))
        os.rmdir(old)
        folder.rename(old)
    new.rename(folder)
    if old:
        for name in listed:
            with contextlib.suppress(FileNotFoundError):
                (old / name).unlink()
        try:
            old.rmdir()
        except OSError:
            say(f"warning: the earlier release's folder is left in {old}: it holds more than its sums list")


# check and verify
def pinned_key(given):
    key = Path(given) if given else SOURCE / "release" / "vowel-case-filter.gpg"
    if not given and not key.exists():
        raise Failure("The release is not verified: no key was given, and this clone holds none "
                      f"({key}). Give the project's public key with --key <key file>")
    return key.absolute()


def scratch_outside(folder):
    tmp = Path(tempfile.gettempdir()).resolve()
    if tmp == Path(folder).resolve() or Path(folder).resolve() in tmp.parents:
        raise Failure(f"TMPDIR, {tmp}, is inside the release folder, where nothing is written: set "
                      "TMPDIR to a folder outside it")


def take_in(arguments, scratch):
    download = Download(arguments.folder, pinned_key(arguments.key), scratch)
    named, version, commit, test = download.release()
    package, ours = project()
    if named != package:
        raise Failure(f"The release is of {named}, not of {package}: it is no release of this project")
    return download, version, commit, test


def check(arguments, scratch):
    download, version, commit, test = take_in(arguments, scratch)
    package, _ = project()
    say(f"Checked: {package} {version}, commit {commit}, signed by {download.fingerprint}"
        + (", a TEST RELEASE, not for publication" if test else ""))


def clone_advice(commit, version, ours, head):
    """Why a release of another commit is not verified here, and what to do."""
    def known(rev):
        return subprocess.run(["git", "-C", str(SOURCE), "cat-file", "-e", f"{rev}^{{commit}}"],
                              capture_output=True).returncode == 0

    def ancestor(a, b):
        return subprocess.run(["git", "-C", str(SOURCE), "merge-base", "--is-ancestor", a, b],
                              capture_output=True).returncode == 0
    what = f"The release is of {version}, commit {commit}, and this clone is of {ours}, commit {head}"
    if not known(commit):
        return f"{what}, which does not know that commit: fetch the project's repository, check it out and verify again"
    if ancestor(commit, head):
        return (f"{what}, a newer one: if you meant that older release, check out {commit} and verify again; "
                "if you expected a newer release, this download is an older one (a rollback)")
    if ancestor(head, commit):
        return f"{what}, an older one: check out {commit} and verify again"
    return f"{what}, on another line of history: check out {commit} and verify again"


def verify(arguments, scratch):
    need_debian_library()
    if not (SOURCE / ".git").exists():
        raise Failure(f"verify runs from a clone of the repository at the release's commit, and {SOURCE} is "
                      "none: a downloaded source archive is checked, never run")
    download, version, commit, test = take_in(arguments, scratch)
    package, ours = project()
    head, epoch = commit_of()
    if commit != head:
        raise Failure(clone_advice(commit, version, ours, head))
    if version != ours:
        raise Failure(f"SHA256SUMS names {package} {version} of commit {commit}, whose version is {ours}: "
                      "the sums misname the release")
    if test:
        say("warning: This is a test release, not for publication: SHA256SUMS says so")
    name, folder = f"{package}-{version}", download.copies
    names = list(download.sums)
    record_name = f"{name}.buildinfo"
    if record_name not in names:
        raise Failure(f"The release holds no build record, {record_name}: it is no whole release")
    with open(folder / record_name) as file:
        record = deb822.BuildInfo(file)
    if record.get("Commit") != commit:
        raise Failure(f"{record_name} is not the record of commit {commit}")
    release_epoch(epoch)
    pins = record_pins(record, record_name)

    # The root of the record, its packages at its versions, which the archives must serve; of the
    # packages that this clone's release needs, and nothing that the record adds.
    packages, optional = root_packages()
    architectures = [native_architecture()] + sorted({pin.split(":")[1] for pin in pins if ":" in pin})
    archives = Archives(SUITE, arguments.archive or (), architectures)
    served = archives.served(sorted(pins))
    unavailable = [f"{pin} {pins[pin]}" for pin in sorted(pins) if pins[pin] not in served[pin]]
    if unavailable:
        for file in names:
            say(f"not rebuilt: {file}: {', '.join(unavailable)} cannot be had")
        raise Failure(f"The release is not rebuilt: its record's packages {', '.join(unavailable)} cannot be had "
                      "from the archives. Give one that serves them, a folder of their .deb files or a snapshot "
                      "of Debian's archive, with --archive <folder or URL>")
    wanted = [*packages, *(package_ for package_ in optional if package_ in pins)]
    closure, said = archives.resolve("apt", wanted, pins)
    if closure is None:
        raise Failure("apt cannot make a root of the record's packages:\n  " + "\n  ".join(said))
    extra = sorted(set(pins) - set(closure))
    other = sorted(pin for pin in closure if pins.get(pin) != closure[pin])
    if extra or other:
        raise Failure(f"{record_name} names other packages than the release's build takes, so nothing is rebuilt:"
                      + (f"\n  more than it takes: {', '.join(extra)}" if extra else "")
                      + (f"\n  not named at the version taken: {', '.join(other)}" if other else ""))
    root, _ = the_release_root(archives, pins)

    # Every artefact again, in the root, from this clone's own source archive of the commit; the
    # release's is compared, never unpacked.
    build, rebuilt = scratch / "build", scratch / "rebuilt"
    build.mkdir()
    rebuilt.mkdir()
    archive = f"{name}.tar.gz"
    source_archive(rebuilt / archive)
    run(["tar", "-xzf", rebuilt / archive, "-C", build])
    builds = Builds(root, build, name, epoch)
    say(f"Rebuilding every artefact from {archive}, in {root}")
    failures = builds.step("configure", presets())
    failed_presets = [failure.split(",")[0] for failure in failures]
    failures += builds.step("build", [preset for preset in presets() if preset not in failed_presets])
    failed_presets = [failure.split(",")[0] for failure in failures]
    for failure in failures:
        say(f"warning: Not rebuilt: {failure}")
    artefacts, sources = builds.made(presets())
    made = []
    for preset, file in artefacts:
        if (build / name / "build" / preset / file).exists():
            shutil.copyfile(build / name / "build" / preset / file, rebuilt / file)
            made.append(file)
    why_not, unsourced = {}, set()
    for (glibc, file), tarballs in sorted(sources.items()):
        error = glibc_source(builds, archives, glibc, file, arguments.glibc_sources)
        if error is None:
            shutil.copyfile(build / "out" / file, rebuilt / file)
        elif error == "missing":
            why_not[file] = f"glibc {glibc}'s source cannot be had here"
            unsourced.update(tarballs)
        else:
            why_not[file] = error
    linked = ", ".join(f"glibc {glibc}" for glibc, _ in sorted(sources))
    libraries_text = {file for _, file in sources}

    # One verdict for each file of the sums.
    differ, unjudged = [], []
    recorded = {entry["name"]: entry["sha256"] for entry in record.get("Checksums-Sha256") or []}
    expected_record = {file: download.sums[file] for file in names if file not in (record_name,)}
    for file in names:
        if file == record_name:
            if recorded == expected_record:
                say(f"record   {file}")
            else:
                say(f"DIFFERS  {file}: its checksums are not those of the release's files")
                differ.append(file)
        elif file == "TEST-RELEASE.txt":
            text = (folder / file).read_text(errors="replace")
            field = record.get("Test-Release", "")
            missing = field.split("lacks the source of ", 1)[-1]
            if test and field.startswith("yes") and text == test_release_text(name, commit, missing):
                say(f"record   {file}")
            else:
                say(f"DIFFERS  {file}: it is not what a test release of this record says")
                differ.append(file)
        elif (rebuilt / file).exists():
            if sha256_file(rebuilt / file) == download.sums[file]:
                say(f"same     {file}")
            else:
                say(f"DIFFERS  {file}")
                differ.append(file)
        elif file in why_not:
            say(f"not rebuilt: {file}: {why_not[file]}")
            unjudged.append(file)
        elif file.startswith("glibc-source_") and file.endswith(".tar") and file not in libraries_text:
            say(f"not rebuilt: {file}: the tarballs rebuilt here link {linked}")
            unjudged.append(file)
        elif failed_presets:
            say(f"not rebuilt: {file}: no build made it, and those of {', '.join(failed_presets)} failed here")
            unjudged.append(file)
        else:
            say(f"DIFFERS  {file}: no build of its source makes it")
            differ.append(file)
    # What the rebuild made and the release lacks: a static tarball that the record leaves out, as
    # its C library's source cannot be had, and whose source cannot be had here either, is so.
    left_out = [line.split(":")[0].strip() for line in record.get("Left-Out", "").splitlines() if line.strip()]
    lacking = []
    for file in made:
        if file in names:
            continue
        if file in left_out and file in unsourced:
            say(f"left out {file}: its C library's source cannot be had, as the record says")
        else:
            say(f"MISSING  {file}: the rebuild makes it, and the release lacks it")
            lacking.append(file)

    verdict = ""
    if differ:
        pair = next((f"\nSee where with diffoscope (Debian's package diffoscope-minimal), for example:\n  "
                     f"diffoscope {folder / file} {rebuilt / file}" for file in differ if (rebuilt / file).exists()), "")
        verdict += f"\nThese files differ from what their source builds: {', '.join(differ)}{pair}"
    if unjudged:
        verdict += ("\nThese artefacts were not rebuilt, so nothing says that they are their source's: "
                    + ", ".join(unjudged))
    if lacking:
        verdict += f"\nThe release lacks what its source builds: {', '.join(lacking)}"
    if verdict:
        kept = scratch if differ or failures else None
        if kept:
            verdict += f"\nThe rebuilt files and the builds' logs stay in: {scratch}"
        raise Failure(f"The release is not what its source builds.{verdict}", kept=kept)
    say(f"Verified: {package} {version}, commit {commit}, signed by {download.fingerprint}"
        + (", a TEST RELEASE, not for publication" if test else "")
        + ": every file is the same as its rebuild from the source archive")


# The apt repository.
def open_beneath(top, relative, bound):
    """A file under the folder, each folder of its path opened without following a link, the file
    as Download.open_regular opens one; its bytes, within the bound."""
    descriptor = Download.open_folder(top)
    try:
        parts = relative.split("/")
        for part in parts[:-1]:
            if not PLAIN.fullmatch(part):
                raise Failure(f"refused: {quoted(relative)}: not a plain path")
            try:
                inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=descriptor)
            except OSError as error:
                raise Failure(f"refused: {relative}: {error.strerror}") from None
            os.close(descriptor)
            descriptor = inner
        if not PLAIN.fullmatch(parts[-1]):
            raise Failure(f"refused: {quoted(relative)}: not a plain path")
        try:
            mode = os.stat(parts[-1], dir_fd=descriptor, follow_symlinks=False).st_mode
        except FileNotFoundError:
            raise Failure(f"missing: {relative}") from None
        if not stat.S_ISREG(mode):
            raise Failure(f"refused: {relative}: not a regular file")
        return Download.read(descriptor, parts[-1], bound)
    finally:
        os.close(descriptor)


def repository_architectures():
    return [target["arch"] for target in targets()]


class Repository:
    """An apt repository of this project's, taken in as apt takes one: the signature of its
    Release first (InRelease, and Release.gpg over Release), then each index that Release lists by
    its SHA-256, then each package that an index lists by its own."""

    def __init__(self, top, keyring, fingerprint, scratch):
        scratch.mkdir()
        release = open_beneath(top, "dists/stable/Release", SUMS_BOUND)
        (scratch / "Release").write_bytes(release)
        (scratch / "Release.gpg").write_bytes(open_beneath(top, "dists/stable/Release.gpg", SIGNATURE_BOUND))
        (scratch / "InRelease").write_bytes(open_beneath(top, "dists/stable/InRelease", SUMS_BOUND))
        check_signature(keyring, fingerprint, scratch / "Release.gpg", scratch / "Release", "Release")
        check_signature(keyring, fingerprint, None, scratch / "InRelease", "InRelease")
        run(["gpgv", "--keyring", keyring, "--output", scratch / "InRelease.text", scratch / "InRelease"])
        self.release = deb822.Release(release.decode("utf-8"))
        if deb822.Release((scratch / "InRelease.text").read_text()) != self.release:
            raise Failure("the repository's InRelease and Release say different things")
        for field, value in REPOSITORY.items():
            if self.release.get(field) != value:
                raise Failure(f"the repository's {field} is {self.release.get(field)!r}, not {value!r}: it is "
                              "no repository of this project's")
        self.date, self.indexes, self.packages = self.release["Date"], {}, {}
        package, _ = project()
        for entry in self.release.get("SHA256") or []:
            index = entry["name"]
            if index not in [f"{COMPONENT}/binary-{arch}/Packages" for arch in repository_architectures()]:
                raise Failure(f"the repository's Release lists {quoted(index)}, which no repository of this "
                              "project's holds")
            data = open_beneath(top, f"dists/stable/{index}", SUMS_BOUND)
            if hashlib.sha256(data).hexdigest() != entry["sha256"] or len(data) != int(entry["size"]):
                raise Failure(f"the repository's {index} is not the one that its Release lists")
            self.indexes[index] = data
            for stanza in deb822.Packages.iter_paragraphs(io.StringIO(data.decode("utf-8")), use_apt_pkg=False):
                name = stanza.get("Filename", "")
                if not re.fullmatch(rf"pool/{COMPONENT}/{package[0]}/{package}/[A-Za-z0-9][A-Za-z0-9._+~-]*\.deb",
                                    name) or stanza.get("Package") != package:
                    raise Failure(f"the repository's {index} lists {quoted(name)}, which is no package of "
                                  "this project's")
                deb = open_beneath(top, name, FILE_BOUND)
                if hashlib.sha256(deb).hexdigest() != stanza["SHA256"] or len(deb) != int(stanza["Size"]):
                    raise Failure(f"the repository's {name} is not the one that its {index} lists")
                self.packages[name.rsplit("/", 1)[1]] = (stanza["Version"], deb)
        say(f"Repository {top}: signed by {fingerprint}, dated {self.date}, with {len(self.packages)} packages")


def repository_index(pool, date):
    """The repository's files, made from the packages of the pool: each architecture's Packages by
    apt-ftparchive, in the order of the packages' file names, each also by its SHA-256
    (Acquire-By-Hash), and Release, written beside and moved in, as apt-ftparchive would list a
    half-written one."""
    require("An apt repository", ["apt-ftparchive"])
    top = pool.parent
    dists = top / "dists" / "stable"
    files = {}
    for arch in repository_architectures():
        made = run(["apt-ftparchive", "--arch", arch, "packages", "pool"], cwd=top)
        stanzas = sorted(deb822.Packages.iter_paragraphs(io.StringIO(made), use_apt_pkg=False),
                         key=lambda stanza: stanza["Filename"])
        index = f"{COMPONENT}/binary-{arch}/Packages"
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
    releases = []
    for i, folder in enumerate(arguments.releases):
        download, version, commit, test = take_in_at(folder, key, scratch / f"release-{i}")
        if test:
            raise Failure(f"{folder} is a test release, not for publication")
        releases.append((download, version, commit))
    gpg = Gpg(arguments.signing_key, scratch)
    try:
        keyring, fingerprint, _ = read_key(key, scratch / "key")
        pool_files = {}
        if arguments.earlier:
            earlier = Repository(Path(arguments.earlier), keyring, fingerprint, scratch / "earlier")
            pool_files = {name: deb for name, (_, deb) in earlier.packages.items()}
        epochs = []
        for download, version, commit in releases:
            epochs.append(int(run(["git", "-C", SOURCE, "show", "-s", "--format=%ct", commit],
                                  what=f"git, reading the time of {commit} (fetch it into this clone)").strip()))
            for name in download.sums:
                if name.endswith(".deb"):
                    deb = (download.copies / name).read_bytes()
                    if pool_files.get(name, deb) != deb:
                        raise Failure(f"the earlier repository holds {name} with other bytes than {download.folder}'s")
                    pool_files[name] = deb
        top = scratch / "repository"
        pool = top / "pool"
        (pool / COMPONENT / package[0] / package).mkdir(parents=True)
        for name, deb in sorted(pool_files.items()):
            (pool / COMPONENT / package[0] / package / name).write_bytes(deb)
        epoch = max(epochs)
        if arguments.earlier:
            epoch = max(epoch, int(email.utils.parsedate_to_datetime(earlier.date).timestamp()))
        date = email.utils.format_datetime(datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc))
        repository_index(pool, date)
        dists = top / "dists" / "stable"
        gpg.sign(dists / "Release", "--clearsign", dists / "InRelease", at=epoch)
        gpg.sign(dists / "Release", "--detach-sign", dists / "Release.gpg", at=epoch)
    finally:
        gpg.close()
    output = Path(arguments.output).absolute()
    replace_repository(top, output, Path(arguments.earlier).absolute() if arguments.earlier else None, epoch)
    say(f"Wrote the repository {output}, dated {date}, with {len(pool_files)} packages, signed by {fingerprint}")


def take_in_at(folder, key, scratch):
    scratch.mkdir()
    download = Download(folder, key, scratch)
    named, version, commit, test = download.release()
    package, _ = project()
    if named != package:
        raise Failure(f"{folder} is a release of {named}, not of {package}")
    return download, version, commit, test


def replace_repository(made, output, earlier, epoch):
    """The repository in place: into a folder that is new or empty, or over the earlier one, whose
    files the new one holds again; a folder with anything else is refused. Every file is dated
    by the repository's Date, which a web server gives as its time, so that a client asking
    whether it changed is told so."""
    if output.exists() and any(output.iterdir()) and output != earlier:
        raise Failure(f"{output} holds what is not the earlier repository given: give an empty folder, or "
                      "the earlier repository's own with --earlier")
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
    for name, (version, deb) in sorted(repository.packages.items()):
        if version not in held:
            raise Failure(f"No release of {version} was given, whose {name} the repository holds")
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
        raise Failure(f"The repository is not what its packages and releases make: {', '.join(differ)}")
    say(f"Checked the repository: signed by {fingerprint}; its index is what its {len(repository.packages)} "
        "packages make, and each package is its release's")


# key, archive and root
def make_key(arguments, scratch):
    folder = Path(arguments.folder)
    for tool in ("gpg", "gpg-agent"):
        if not present(tool):
            raise Failure(f"A key is made with {tool}; {install_hint([tool])}")
    for name in ("signing-key.sec", "signing-key.gpg"):
        if (folder / name).exists():
            raise Failure(f"{folder / name} is there already: a key is made once")
    home = scratch / "gnupg"
    home.mkdir(mode=0o700)
    gpg = ["gpg", "--homedir", str(home), "--batch", "--quiet"]
    try:
        made = ["--faked-system-time", arguments.made] if arguments.made else []
        run([*gpg, *made, "--passphrase", "", "--quick-gen-key", arguments.user, "ed25519", "sign", "never"])
        secret = run([*gpg, "--export-secret-keys", "--armor"])
        old = os.umask(0o077)
        try:
            (folder / "signing-key.sec").write_text(secret)
        finally:
            os.umask(old)
        public = subprocess.run([*gpg, "--export"], capture_output=True, check=True).stdout
        (folder / "signing-key.gpg").write_bytes(public)
        listing = run([*gpg, "--with-colons", "--fingerprint"])
        say(next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")))
    finally:
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)


def root_command(arguments, scratch):
    global progress
    progress = sys.stderr
    if arguments.action == "list":
        print(*root_list(Path(arguments.root)), sep="\n")
    elif arguments.action == "run":
        root, folder = Path(arguments.root), Path(arguments.folder)
        if not (root / "usr").is_dir() or not folder.is_dir():
            raise Failure(f"{root} is no root, or {folder} no folder")
        sys.exit(subprocess.run(in_root(root.absolute(), folder.absolute(), arguments.words,
                                        os.environ.get("SOURCE_DATE_EPOCH"))).returncode)
    elif arguments.release:
        print(the_release_root()[0])
    else:
        packages = [package for package in arguments.packages if not package.endswith("?")]
        optional = [package[:-1] for package in arguments.packages if package.endswith("?")]
        check_optional(optional)
        may_make_roots()
        need_debian_library()
        architectures = [native_architecture()] + sorted({name.split(":")[1] for name in
                                                          packages + optional if ":" in name})
        archives = Archives(arguments.suite, arguments.archive or (), architectures)
        pins = resolve_root(archives, arguments.variant, packages, optional)
        print(make_root(archives, arguments.variant, pins))


def main():
    parser = argparse.ArgumentParser(prog="release.py", description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("dist", help="make the release of the commit checked out")
    made.add_argument("--signing-key")
    made.add_argument("--glibc-sources")
    made.add_argument("--test-release", action="store_true")
    made.add_argument("--dist")
    for name in ("check", "verify"):
        checked = commands.add_parser(name)
        checked.add_argument("--key")
        checked.add_argument("folder")
        if name == "verify":
            checked.add_argument("--archive", action="append")
            checked.add_argument("--glibc-sources")
    published = commands.add_parser("publish")
    published.add_argument("--signing-key", required=True)
    published.add_argument("--key")
    published.add_argument("--earlier")
    published.add_argument("--output", required=True)
    published.add_argument("releases", nargs="+")
    checked = commands.add_parser("check-repository")
    checked.add_argument("--key")
    checked.add_argument("repository")
    checked.add_argument("releases", nargs="+")
    keyed = commands.add_parser("key")
    keyed.add_argument("folder")
    keyed.add_argument("user")
    keyed.add_argument("--made")
    archived = commands.add_parser("archive")
    archived.add_argument("output")
    rooted = commands.add_parser("root")
    actions = rooted.add_subparsers(dest="action", required=True)
    making = actions.add_parser("make")
    making.add_argument("--release", action="store_true")
    making.add_argument("--suite", default=SUITE)
    making.add_argument("--variant", default="apt")
    making.add_argument("--archive", action="append")
    making.add_argument("packages", nargs="*")
    running = actions.add_parser("run")
    running.add_argument("root")
    running.add_argument("folder")
    running.add_argument("words", nargs=argparse.REMAINDER)
    listing = actions.add_parser("list")
    listing.add_argument("root")
    arguments = parser.parse_args()

    def stop(number, _frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    if getattr(arguments, "folder", None) and arguments.command in ("check", "verify"):
        try:
            scratch_outside(arguments.folder)
        except Failure as failure:
            print(f"error: {failure}", file=sys.stderr)
            return 1
    global scratch_folder
    scratch = scratch_folder = Path(tempfile.mkdtemp(prefix="vowel_case_filter_release."))
    kept = None
    try:
        {"dist": dist, "check": check, "verify": verify, "publish": publish, "check-repository": check_repository,
         "key": make_key, "root": root_command,
         "archive": lambda arguments, _: source_archive(Path(arguments.output).absolute())}[arguments.command](
            arguments, scratch)
        return 0
    except Failure as failure:
        kept = failure.kept
        print(f"error: {failure}" + (f"\nStopped; what it made is kept in {kept}" if kept else ""), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("error: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # A reader that has gone: what is left to print goes nowhere, and the scratch goes too.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    finally:
        end_children()
        if kept is None:
            remove_tree(scratch) if scratch.exists() else None


if __name__ == "__main__":
    sys.exit(main())
