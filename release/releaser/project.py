"""The project as the release sees it: its name, version, commit and targets, and its tools."""
import importlib.util
import os
import shutil
from pathlib import Path

from .base import Failure
from .processes import run

SOURCE = Path(__file__).resolve().parent.parent.parent
SUITE = "bookworm"  # the Debian release whose root builds a release, on any host
# The Debian release after it, whose root builds the Debian package of a target that SUITE lacks
# (riscv64): a package for the release that first has that architecture.
NEXT_SUITE = "trixie"
COMPONENT = "main"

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
            raise Failure(f"cmake/tools.txt names no package for {tool}", code="tools-table")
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
                      f"not found; {install_hint(missing)}", code="tool")


def need_debian_library():
    """Every command but root's reads Debian's formats, with python3-debian: asked before the
    modules that import it are."""
    if importlib.util.find_spec("debian") is None:
        raise Failure("This reads Debian's formats with python3-debian, which was not found; "
                      + install_hint(["/usr/lib/python3/dist-packages/debian/deb822.py"]), code="tool")


# The project: its name and upstream version (debian/changelog), its commit, its targets.
def project(source=SOURCE):
    need_debian_library()
    from debian import changelog

    with open(source / "debian/changelog") as file:
        newest = changelog.Changelog(file, max_blocks=1)
    return newest.package, newest.upstream_version


def commit_of(source=SOURCE):
    """The commit and its time; a clone that git cannot read stops with git's own message."""
    require("A release, made from a git checkout,", ["git"])
    if not (source / ".git").exists():
        raise Failure(f"A release is made from a git checkout, which {source} is not", code="clone")
    commit, epoch = run(["git", "-C", source, "log", "-1", "--format=%H %ct"],
                        what=f"git, reading the commit of {source},").split()
    return commit, int(epoch)


def release_epoch(epoch):
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given and given != str(epoch):
        raise Failure(f"SOURCE_DATE_EPOCH={given} is set, but a release has one clock, its commit's "
                      f"time, {epoch}: unset SOURCE_DATE_EPOCH, or set it to that time", code="clock")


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
    # What debian/control's Build-Depends add for the Debian package's build and its tests.
    tools += ["dh", "/usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake"]
    return packages_of(tools), [f"libc6-dev:{target['arch']}" for target in cross_targets()]


def debian_build_packages(cross):
    """What a root of its own needs to build the cross targets' Debian packages, with the
    profiles cross and nocheck: the tools of the Debian build and each target's compiler and own
    C library, libc6-dev:<arch>, whose shlibs and symbols files dpkg-shlibdeps reads."""
    tools = ["dh", "dpkg-buildpackage", "cmake", "ninja", *(f"{target['triple']}-g++" for target in cross)]
    return packages_of(tools) + [f"libc6-dev:{target['arch']}" for target in cross]


def native_architecture():
    return run(["dpkg", "--print-architecture"]).strip()


def on_build_machine(what):
    """A release is built, and rebuilt, on the targets' build machine, the one target that needs
    no emulator, whose compiler is the root's g++ and the cross compilers' host."""
    build = next(target["arch"] for target in targets() if target["qemu"] == "-")
    here = native_architecture()
    if here != build:
        raise Failure(f"{what} is built on {build}, the build machine of cmake/targets.cmake, and this machine "
                      f"is {here}: make it on {build}", code="host")

