"""dist: the release of the commit checked out, made in its root and put in place whole."""
import contextlib
import os
import re
import shutil
import tempfile
from pathlib import Path

from .base import TEST_SUFFIX, Failure, say, sha256_file
from .builds import debian_builds, glibc_source
from .processes import run
from .project import SOURCE, SUITE, commit_of, on_build_machine, presets, project, release_epoch, require
from .record import test_release_text, write_record
from .roots import target_roots, the_release_root
from .signing import Gpg


def dist(arguments, scratch):
    package, version = project()
    name = f"{package}-{version}"
    folder = Path(arguments.dist or SOURCE / "dist").absolute()
    commit, epoch = commit_of()
    changed = run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no"]).rstrip()
    if changed:
        raise Failure("A release is made from a commit, but these tracked files have changes; commit them "
                      f"or undo them:\n{changed}", code="changes")
    release_epoch(epoch)
    on_build_machine("A release")
    listed = earlier_release(folder)
    # Where the release cannot be put, it is said before anything is built.
    folder.parent.mkdir(parents=True, exist_ok=True)
    os.rmdir(tempfile.mkdtemp(prefix=f".{folder.name}.new.", dir=folder.parent))
    require("A release", ["mmdebstrap", "bwrap", "apt-ftparchive"])
    gpg = Gpg(arguments.signing_key, scratch) if arguments.signing_key else None
    try:
        root, archives = the_release_root(scratch)
        others = target_roots(archives, root, scratch)
        staging = scratch / "release"
        say(f"Writing {name}.tar.gz from {commit}, and every Debian package from it")
        builds, archive, debian = debian_builds(root, scratch, staging, name, epoch, others)
        build = builds.build
        say(f"Configuring every preset's build of it, in {root}")
        failed = builds.step("configure", presets())
        if failed:
            raise Failure("The release's builds failed, and {} is as it was:\n  {}".format(
                folder, "\n  ".join(failed)), kept=scratch, code="build")
        _, sources = builds.made(presets())
        files, missing, left_out, wrong, libraries, dscs = [archive, *debian], [], {}, [], [], []
        for (glibc, file), tarballs in sorted(sources.items()):
            error, dsc = glibc_source(builds, archives, glibc, file, arguments.glibc_sources)
            if error == "missing":
                missing.append(f"glibc {glibc}")
                for tarball in tarballs:
                    left_out[tarball] = f"its C library's source, glibc {glibc}'s, cannot be had"
            elif error:
                wrong.append(error.replace("/build/sources", str(arguments.glibc_sources)))
            else:
                shutil.copyfile(build / "out" / file, staging / file)
                files.append(file)
                dscs += [dsc] if dsc else []
            libraries += [f"{tarball}: glibc {glibc}, {file}" for tarball in tarballs]
        if wrong:
            raise Failure("A C library's source is not the one its tarball links in:\n  " + "\n  ".join(wrong),
                          code="sources")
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
        if dscs:
            fields["Checksums-Sources"] = "".join(f"\n {line}" for line in sorted(dscs))
        if left_out:
            for tarball, why in left_out.items():
                say(f"Left out: {tarball}, as {why}")
            fields["Left-Out"] = "".join(f"\n {tarball}: {why}" for tarball, why in sorted(left_out.items()))
        say("Building and packaging every preset")
        failed = builds.step("build", presets())
        if failed:
            raise Failure("The release's builds failed, and {} is as it was:\n  {}".format(
                folder, "\n  ".join(failed)), kept=scratch, code="build")
        artefacts, _ = builds.made(presets())
        for preset, file in artefacts:
            if file in files:
                raise Failure(f"Two builds made {file}", code="build")
            if file not in left_out:
                shutil.copyfile(build / name / "build" / preset / file, staging / file)
                files.append(file)
        files.sort()
        record = f"{name}.buildinfo"
        write_record(staging / record, staging, files, root, fields, others)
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
        raise Failure(f"{folder} is a file, not a folder for the release", code="folder")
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
                      "replaces only an earlier one: move these away, or give another folder with --dist",
                      code="folder")
    return [name for name in listed if (folder / name).exists()]


def put_in_place(staging, files, folder, listed):
    """The new folder is made beside the old, on its file system, and takes its place in two
    renames, so that it is missing only between them; then the earlier one's files go, which its
    sums listed, and no other. All may read it, whatever the umask, as a web server serves it."""
    parent = folder.parent
    parent.mkdir(parents=True, exist_ok=True)
    new = Path(tempfile.mkdtemp(prefix=f".{folder.name}.new.", dir=parent))
    for file in files:
        shutil.copyfile(staging / file, new / file)
        os.chmod(new / file, 0o644)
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

