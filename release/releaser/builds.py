"""The source archive of a commit, and every preset's build of it in a root."""
import shutil
import subprocess
from pathlib import Path

from debian import changelog, deb822

from .base import PLAIN, Failure, copy_hashed, quoted, writable_cache
from .processes import run, start
from .project import SOURCE, commit_of, project, targets
from .roots import in_root, root_list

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
        raise Failure(f"git cannot write the source archive: {archive.stderr.decode(errors='replace')}", code="command")
    packed = subprocess.run(["gzip", "-9", "-n", "-c"], input=archive.stdout, capture_output=True,
                            env=environment)
    if packed.returncode:
        raise Failure(f"gzip cannot compress {output}", code="command")
    Path(output).write_bytes(packed.stdout)
    return top


class Builds:
    """Every preset's build of an unpacked source archive, /build/<tree> in the root, each with its
    log in <build>/logs, all at once; and what each build's makers say that they made."""

    def __init__(self, root, build, tree, epoch):
        self.root, self.build, self.tree, self.epoch = root, build, tree, epoch
        (build / "logs").mkdir(exist_ok=True)

    def step(self, step, presets):
        """Configure (without the tests), or build and package where CPack has a package to make
        (packaging/package.cmake); the presets whose step failed, each with the end of its log."""
        script = ('cmake --preset "$1" -DBUILD_TESTING=OFF' if step == "configure"
                  else 'cmake --build --preset "$1" && { [ ! -f "build/$1/CPackConfig.cmake" ] || cpack --preset "$1"; }')
        jobs = {preset: (["sh", "-c", f'cd "/build/{self.tree}" && {script}', "sh", preset], f"{preset}.log")
                for preset in presets}
        return [f"{preset}, whose {step} failed {end}" for preset, end in self.at_once(jobs).items()]

    def at_once(self, jobs, roots=None):
        """Each job, <name>: (<command line>, <log file name>), run in the root (or in the one that
        roots gives it), all at once, each with its log in <build>/logs; for each that failed,
        "(<its log> ends):" and the end."""
        running = {}
        for name, (command, log_name) in jobs.items():
            log = open(self.build / "logs" / log_name, "a")
            root = (roots or {}).get(name, self.root)
            running[name] = start(in_root(root, self.build, command, self.epoch), stdout=log, stderr=log)
            log.close()
        failed = {}
        for name, child in running.items():
            if child.wait() != 0:
                log = self.build / "logs" / jobs[name][1]
                lines = log.read_text(errors="replace").splitlines()
                failed[name] = f"({log} ends):\n    " + "\n    ".join(lines[-20:])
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
                        raise Failure(f"{folder}/{name} has a line that names no artefact: {' '.join(fields)}",
                                      code="build")
        return artefacts, sources

    def run(self, command):
        result = subprocess.run(in_root(self.root, self.build, command, self.epoch),
                                capture_output=True, text=True, stdin=subprocess.DEVNULL)
        return result.returncode, (result.stdout + result.stderr).strip()


def debian_builds(root, scratch, out, tree, epoch, others):
    """The commit's source archive, <tree>.tar.gz, written into out and unpacked in <scratch>/build,
    and the Debian source package and every target's Debian package built from it, copied into
    out. Returns the builds, and the archive's name and those of the Debian files."""
    build = scratch / "build"
    build.mkdir()
    out.mkdir(exist_ok=True)
    archive = f"{tree}.tar.gz"
    source_archive(out / archive)
    run(["tar", "-xzf", out / archive, "-C", build])
    builds = Builds(root, build, tree, epoch)
    made = source_package(builds, out / archive)
    made += binary_packages(builds, made[-1], others)
    for file in made:
        shutil.copyfile(build / "debian" / file, out / file)
    return builds, archive, made


def source_package(builds, archive):
    """The Debian source package of the source archive, made in the root by dpkg-source from the
    archive unpacked again, in <build>/debian: the archive under Debian's name
    (<package>_<upstream version>.orig.tar.gz), the .debian.tar.xz of its debian/ and the .dsc.
    Returns their names."""
    with open(builds.build / builds.tree / "debian/changelog") as file:
        newest = changelog.Changelog(file, max_blocks=1)
    orig, stem = f"{newest.package}_{newest.upstream_version}.orig.tar.gz", f"{newest.package}_{newest.version}"
    (builds.build / "debian").mkdir()
    shutil.copyfile(archive, builds.build / "debian" / orig)
    status, said = builds.run(["sh", "-c", 'cd /build/debian && tar --no-same-owner -xzf "$1" && dpkg-source -b "$2"',
                               "sh", orig, builds.tree])
    if status:
        raise Failure(f"dpkg-source cannot make the source package: {said}", code="build")
    return [orig, f"{stem}.debian.tar.xz", f"{stem}.dsc"]


def binary_packages(builds, dsc, others=()):
    """The Debian package of every target, built from the source package in <build>/debian as
    Debian builds one: in the root, of this machine and of each cross target whose own C library
    the root holds (libc6:<arch>, whose shlibs and symbols files dpkg-shlibdeps reads), and of
    each other in its root of its own (roots.TargetRoot). dpkg-source unpacks the .dsc once a
    target, and dpkg-buildpackage builds it under dpkg-buildflags' flags, for another machine with
    --host-arch and the profiles cross and nocheck (the cross workflows run its tests under qemu),
    and writes the .deb, its .buildinfo and its .changes beside the .dsc; each log is
    <build>/logs/debian-<arch>.log. In the release's roots, not sbuild's: sbuild makes its root of
    the archive's newest packages, and a rebuild needs the record's. Build-Depends are not checked
    again (-d): the roots hold them, and the compilers. Returns the names that the .changes files
    list, and their own, .buildinfo and .changes files after the packages."""
    with open(builds.build / builds.tree / "debian/changelog") as file:
        newest = changelog.Changelog(file, max_blocks=1)
    libraries = {entry.split(" ")[0] for entry in root_list(builds.root)}
    roots = {target["arch"]: other.root for other in others for target in other.cross}
    lacking = [target["arch"] for target in targets() if target["qemu"] != "-" and
               f"libc6:{target['arch']}" not in libraries and target["arch"] not in roots]
    if lacking:
        raise Failure(f"No root holds the C library of {', '.join(lacking)}, whose Debian packages are built "
                      "against it", code="build")
    # One package a target, no debug symbols package beside it; one job (-j1), as the .buildinfo
    # records the number, which would otherwise be this machine's count of processors.
    script = ('cd /build/debian && dpkg-source -x "$1" "binary-$2" >/dev/null && cd "binary-$2" && '
              'if [ "$3" = native ]; then DEB_BUILD_OPTIONS=noddebs dpkg-buildpackage -b -us -uc -d -j1; '
              'else DEB_BUILD_OPTIONS="noddebs nocheck" dpkg-buildpackage -b -us -uc -d -j1 --host-arch="$2" '
              '--build-profiles=cross,nocheck; fi')
    jobs = {target["arch"]: (["sh", "-c", script, "sh", dsc, target["arch"],
                              "native" if target["qemu"] == "-" else "cross"], f"debian-{target['arch']}.log")
            for target in targets()}
    failed = builds.at_once(jobs, roots)
    if failed:
        raise Failure("\n".join(f"dpkg-buildpackage cannot build the {arch} Debian package {end}"
                                for arch, end in failed.items()), kept=builds.build.parent, code="build")
    made, records = [], []
    for arch in jobs:
        changes = f"{newest.package}_{newest.version}_{arch}.changes"
        listed = [entry["name"] for entry in deb822.Changes((builds.build / "debian" / changes).read_text())["Files"]]
        if not listed or not all(PLAIN.fullmatch(name) for name in listed):
            raise Failure(f"{changes} lists no plain file names: {listed}", code="build")
        made += [name for name in listed if not name.endswith(".buildinfo")]
        records += [name for name in listed if name.endswith(".buildinfo")] + [changes]
    return made + records


def glibc_source(builds, archives, version, file, given=None, accepted=None):
    """The C library's source of that version, packed in the root into <build>/out/<file>, as the
    LGPL asks it to be given beside the program: glibc-source_<version>.tar, holding
    glibc-source_<version>/, made from Debian's glibc source package of that version (the .dsc and
    the files that it lists) in the folder given, or else from the root's package glibc-source
    where it is of that version, or else fetched by apt from the archives. Each is checked to be
    of that version and whole, and a .dsc, which nothing signs here, to be one of those accepted
    where they are given (the record's). Returns (None, the .dsc as "<SHA-256> <size> <name>", or
    None for the root's package), ("missing", None) where none has it, or (what is wrong, None)."""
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
                return (None if status == 0 else f"it cannot be packed in the root: {said}"), None
    if folder is None:
        folder = writable_cache("sources", archives.scratch) / f"glibc_{unversioned}"
        if not archives.fetch_source("glibc", version, folder):
            return "missing", None
    sources = builds.build / "sources"
    shutil.rmtree(sources, ignore_errors=True)
    sources.mkdir()
    digest = copy_hashed(folder / dsc_name, sources / dsc_name)
    used = f"{digest} {(sources / dsc_name).stat().st_size} {dsc_name}"
    if accepted is not None and digest not in accepted:
        return f"{folder}/{dsc_name} is not the .dsc that the record names: its SHA-256 differs", None
    dsc = deb822.Dsc((sources / dsc_name).read_text(errors="replace"))
    wrong = []
    if dsc.get("Version") != version:
        return f"{folder}/{dsc_name} is the source of glibc {dsc.get('Version')}, not of {version}", None
    listed = dsc.get("Checksums-Sha256") or []
    if not listed:
        return f"{folder}/{dsc_name} lists no files", None
    for entry in listed:
        name = entry["name"]
        if not PLAIN.fullmatch(name):
            wrong.append(f"{folder}/{dsc_name} lists {quoted(name)}, which is no plain file name")
        elif not (folder / name).is_file():
            wrong.append(f"{folder} lacks {name}, which {dsc_name} lists")
        elif copy_hashed(folder / name, sources / name) != entry["sha256"]:
            wrong.append(f"{folder}/{name} is not the file that {dsc_name} lists: its SHA-256 differs")
    if wrong:
        return "; ".join(wrong), None
    names = sorted([dsc_name, *(entry["name"] for entry in listed)])
    status, said = builds.run([*tar, "--directory=/build/sources", f"--transform=s,^,{top}/,", *names])
    shutil.rmtree(sources)
    return (None, used) if status == 0 else (f"it cannot be packed in the root: {said}", None)

