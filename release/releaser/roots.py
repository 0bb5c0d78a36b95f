"""The Debian roots that a release is built in: resolved by apt, made by mmdebstrap, entered
with bwrap, cached by their packages."""
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from .archives import Archives, copy_uri
from .base import Failure, cache_dir, quoted, say, sha256_file, user_name
from .processes import clean_environment, end_children, locked, remove_tree, run, start
from .project import (NEXT_SUITE, SUITE, cross_targets, debian_build_packages, native_architecture, packages_of,
                      present, require, root_packages)


ROOT_DISK = 6 << 30  # what making a release's root may take, with mmdebstrap's scratch

def may_make_roots(making=True):
    """As root, anything; an ordinary user needs user namespaces and, to make a root, subordinate
    ids (mmdebstrap's unshare mode, through newuidmap)."""
    if os.geteuid() == 0:
        return
    if subprocess.run(["unshare", "-r", "true"], capture_output=True).returncode != 0:
        raise Failure("A release's root needs root privileges or user namespaces, and this kernel "
                      "allows this user none: run as root", code="namespaces")
    if not making:
        return
    if not present("newuidmap"):
        raise Failure("Making a release's root as an ordinary user needs newuidmap "
                      f"(apt-get install {packages_of(['newuidmap'])[0]}), or root privileges", code="tool")
    name = user_name()
    try:
        listed = any(line.split(":")[0] == name for line in Path("/etc/subuid").read_text().splitlines())
    except OSError:
        listed = False
    if not listed:
        raise Failure(f"Making a release's root as an ordinary user needs subordinate ids for {name} "
                      f"in /etc/subuid (usermod --add-subuids 100000-165535 --add-subgids "
                      f"100000-165535 {name}), or root privileges", code="subids")


def check_optional(packages):
    for package in packages:
        if not re.fullmatch(r"[a-z0-9][a-z0-9+.-]*:[a-z0-9]+", package):
            raise Failure(f"{quoted(package + '?')} is not <package>:<arch>?", code="usage")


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
        raise Failure("apt cannot make a root of " + " ".join(packages) + ":\n  " + "\n  ".join(said), code="resolve")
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
                          "though each fits alone:\n  " + "\n  ".join(said), code="resolve")
        resolved = more
    return resolved


def served_files(archives, pins):
    """The SHA-256 of each pinned package's file, as the archives' signed index gives it."""
    served = archives.served(sorted(pins))
    lacking = sorted(name for name, version in pins.items() if version not in served[name])
    if lacking:
        raise Failure(f"The archives serve no file of {', '.join(f'{name} {pins[name]}' for name in lacking)}",
                      code="unavailable")
    return {served[name][version] for name, version in pins.items()}


def root_files(root):
    """The SHA-256 of each .deb file that the root was made of, as apt's cache there keeps them."""
    return {sha256_file(deb) for deb in (root / "var/cache/apt/archives").glob("*.deb")}


def make_root(archives, variant, pins, files):
    """The folder of a root of the variant that holds exactly the pinned packages, made of exactly
    the files whose SHA-256 are given (the archives' index's, or a record's): one in the cache
    that is so, however it was made, or one made by mmdebstrap. The .deb files that made it stay
    in its /var/cache/apt/archives."""
    roots = cache_dir() / "roots"
    wanted = sorted(f"{name} (= {version})" for name, version in pins.items())
    for listed in sorted(roots.glob("*.list")) if roots.is_dir() else []:
        found = Path(str(listed)[:-5])
        if listed.read_text().splitlines() == wanted and found.is_dir() and root_files(found) == files:
            return checked_root(found, wanted, files)
    may_make_roots()
    require("A release's root", ["mmdebstrap"])
    mode = "root" if os.geteuid() == 0 else "unshare"
    includes = [line.replace(" (= ", "=")[:-1] for line in wanted]
    # This machine's architecture, and those of the packages: a root of the same packages is the
    # same root, whichever architectures apt was asked about.
    architectures = [archives.architectures[0]] + sorted({name.split(":")[1] for name in pins if ":" in name})
    key = hashlib.sha256(json.dumps([archives.suite, variant, mode, archives.lines, includes,
                                     architectures, sorted(files)]).encode()).hexdigest()[:16]
    roots.mkdir(parents=True, exist_ok=True)
    root, making = roots / f"{archives.suite}-{key}", roots / f"{archives.suite}-{key}.making"
    with locked(roots):
        if (roots / f"{root.name}.list").exists():
            return checked_root(root, wanted, files)
        for old in (root, making):
            if old.exists():
                remove_tree(old)
        free = shutil.disk_usage(roots).free
        if free < ROOT_DISK:
            raise Failure(f"Making a root needs about {ROOT_DISK >> 30} GiB of free disk in {roots}, "
                          f"which has {free >> 30} GiB free", code="disk")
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
    return checked_root(root, wanted, files)


def checked_root(root, wanted, files):
    """The root, where dpkg there lists exactly the packages wanted, each at its version, and it
    was made of exactly those files."""
    held = root_list(root)
    if held != wanted:
        difference = sorted(set(held) ^ set(wanted))
        raise Failure(f"The root {root} holds other packages than those asked for (> held, < asked): "
                      + ", ".join(("> " if line in held else "< ") + line for line in difference[:20]), code="root")
    if root_files(root) != files:
        raise Failure(f"The root {root} was made of other files than those of its packages that were asked for: "
                      "remove it, and run again", code="root")
    return root


def mmdebstrap(archives, variant, mode, includes, architectures, making):
    """As root, a directory target, in a mount namespace of its own, which takes its mounts with
    it however it ends; an ordinary user's unshare mode streams a tarball, which is unpacked as
    the user's own files, without the device nodes that bwrap gives the root."""
    lines, named = list(archives.lines), archives.suite
    copies = []
    try:
        for index in archives.folders:
            # apt, as mmdebstrap's namespace runs it, reads a folder through one that all may
            # read, of links to its files where it can: in /var/tmp, as /tmp may be a tmpfs too
            # small for a root's packages. A flat archive has no suite, so the essential packages
            # come from any.
            named = ""
            if mode == "unshare":
                copy = Path(tempfile.mkdtemp(prefix="vowel_case_filter_debs.", dir="/var/tmp"))
                copies.append(copy)
                for entry in index.iterdir():
                    try:
                        os.link(entry, copy / entry.name)
                    except OSError:
                        shutil.copyfile(entry, copy / entry.name)
                        os.chmod(copy / entry.name, 0o644)
                os.chmod(copy, 0o755)
                lines = [line.replace(f"{copy_uri(index)} ", f"{copy_uri(copy)} ") for line in lines]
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
            raise Failure(f"mmdebstrap cannot make the root (exit status {failed}):\n  " + "\n  ".join(said),
                          code="mmdebstrap")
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
                          env=clean_environment(TMPDIR="/var/tmp"))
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


def the_release_root(scratch, archives=None, pins=None, files=None):
    """The root of a release: of its packages at the archives' newest versions, or at the pins,
    made of the files that the archives' index gives them, or of those given (a record's)."""
    packages, optional = root_packages()
    architectures = [native_architecture()] + [name.split(":")[1] for name in optional]
    archives = archives or Archives(SUITE, scratch, architectures=architectures)
    if pins is None:
        pins = resolve_root(archives, "apt", packages, optional)
    root = make_root(archives, "apt", pins, served_files(archives, pins) if files is None else files)
    return root, archives


class TargetRoot:
    """A root of its own for the Debian packages of cross targets whose own C library the release's
    root cannot hold: Debian's archives serve it at another version than the root's own, as Debian's
    security archive, which updates the root's, has stopped serving their architecture. Made of the
    suite's archives that serve them, or, where none does, of the next Debian release's; named by
    its first target."""

    def __init__(self, suite, names, cross, root):
        self.suite, self.names, self.cross, self.root = suite, names, cross, root
        self.name = cross[0]["arch"]


def target_roots(archives, root, scratch):
    """The roots of their own (TargetRoot) that the release's Debian packages need beside its root,
    at the archives' newest versions."""
    held = {entry.split(" ")[0] for entry in root_list(root)}
    groups = {}
    for target in cross_targets():
        if f"libc6:{target['arch']}" not in held:
            names = archives.serving(target["arch"])
            groups.setdefault((SUITE, tuple(names)) if names else (NEXT_SUITE, None), []).append(target)
    made = []
    for (suite, names), cross in groups.items():
        own = Archives(suite, scratch, architectures=[native_architecture(), *(t["arch"] for t in cross)], names=names)
        pins = resolve_root(own, "apt", debian_build_packages(cross))
        made.append(TargetRoot(suite, [name for _, name in own.debian], cross,
                               make_root(own, "apt", pins, served_files(own, pins))))
    return made
