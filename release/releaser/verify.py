"""check and verify: a download taken in, then rebuilt in its record's root and compared."""
import shutil
import subprocess

from debian import deb822

from .archives import Archives
from .base import Failure, say, sha256_file
from .builds import debian_builds, glibc_source
from .intake import take_in
from .project import (NEXT_SUITE, SOURCE, SUITE, commit_of, cross_targets, debian_build_packages,
                      native_architecture, on_build_machine, presets, project, release_epoch, root_packages)
from .record import debian_record_differs, record_checksums, record_pins, test_release_text
from .roots import TargetRoot, make_root, the_release_root


def check(arguments, scratch):
    download, version, commit, test = take_in(arguments, scratch)
    package, _ = project()
    say(f"Checked: {package} {version}, commit {commit}, signed by {download.fingerprint}"
        + (", a TEST RELEASE, not for publication" if test else ""))


def clone_advice(commit, version, ours, head, source=SOURCE):
    """Why a release of another commit is not verified in the clone, and what to do, as a Failure
    whose code says how the commits are related."""
    def known(rev):
        return subprocess.run(["git", "-C", str(source), "cat-file", "-e", f"{rev}^{{commit}}"],
                              capture_output=True).returncode == 0

    def ancestor(a, b):
        return subprocess.run(["git", "-C", str(source), "merge-base", "--is-ancestor", a, b],
                              capture_output=True).returncode == 0
    what = f"The release is of {version}, commit {commit}, and this clone is of {ours}, commit {head}"
    if not known(commit):
        return Failure(f"{what}, which does not know that commit: fetch the project's repository, check it out "
                       "and verify again", code="unknown-commit")
    if ancestor(commit, head):
        return Failure(f"{what}, a newer one: if you meant that older release, check out {commit} and verify "
                       "again; if you expected a newer release, this download is an older one (a rollback)",
                       code="older-release")
    if ancestor(head, commit):
        return Failure(f"{what}, an older one: check out {commit} and verify again", code="newer-release")
    return Failure(f"{what}, on another line of history: check out {commit} and verify again", code="other-line")


def verify(arguments, scratch):
    if not (SOURCE / ".git").exists():
        raise Failure(f"verify runs from a clone of the repository at the release's commit, and {SOURCE} is "
                      "none: a downloaded source archive is checked, never run", code="clone")
    download, version, commit, test = take_in(arguments, scratch)
    package, ours = project()
    head, epoch = commit_of()
    if commit != head:
        raise clone_advice(commit, version, ours, head)
    if version != ours:
        raise Failure(f"SHA256SUMS names {package} {version} of commit {commit}, whose version is {ours}: "
                      "the sums misname the release", code="version")
    if test:
        say("warning: This is a test release, not for publication: SHA256SUMS says so")
    name, folder = f"{package}-{version}", download.copies
    names = list(download.sums)
    record_name = f"{name}.buildinfo"
    if record_name not in names:
        raise Failure(f"The release holds no build record, {record_name}: it is no whole release", code="record")
    try:
        record = deb822.BuildInfo((folder / record_name).read_bytes().decode("utf-8"))
    except UnicodeDecodeError as error:
        raise Failure(f"{record_name} is refused: it holds a byte that is not UTF-8, at offset {error.start}",
                      code="record") from None
    if record.get("Commit") != commit:
        raise Failure(f"{record_name} is not the record of commit {commit}", code="record")
    release_epoch(epoch)
    on_build_machine("A release's rebuild")
    pins = record_pins(record, record_name)
    # What the record says that changes what the user is told must agree with the signed first line.
    said = {"Source": package, "Version": version, "Debian-Suite": SUITE}
    wrong = [f"{field} is {record.get(field)!r}, not {value!r}" for field, value in said.items()
             if record.get(field) != value]
    if test != record.get("Test-Release", "").startswith("yes"):
        wrong.append(f"Test-Release is {record.get('Test-Release')!r}, and SHA256SUMS's signed first line "
                     f"{'calls' if test else 'does not call'} it a test release")
    if wrong:
        raise Failure(f"{record_name} does not agree with the release that SHA256SUMS names: " + "; ".join(wrong),
                      code="record")
    # A folder of packages is taken only for the files that the record names.
    installed = record_checksums(record, "Checksums-Installed", record_name)
    dscs = record_checksums(record, "Checksums-Sources", record_name) if record.get("Checksums-Sources") else set()

    # The root of the record, its packages at its versions, which the archives must serve; of the
    # packages that this clone's release needs, and nothing that the record adds.
    packages, optional = root_packages()
    architectures = [native_architecture()] + sorted({pin.split(":")[1] for pin in pins if ":" in pin})
    archives = Archives(SUITE, scratch, arguments.archive or (), architectures, accepted=installed | dscs)
    wanted = [*packages, *(package_ for package_ in optional if package_ in pins)]
    recorded_packages(archives, wanted, pins, record_name, names, "Installed-Build-Depends")
    root, _ = the_release_root(scratch, archives, pins, installed)
    # And each root of its own that built Debian packages, as the record names it.
    others = []
    for other in record.get("Target-Roots", "").split():
        suite, *archive_names = record.get(f"Root-{other}-Archives", "").split() or [""]
        if suite not in (SUITE, NEXT_SUITE) or not archive_names or not all(
                name in (suite, f"{suite}-updates", f"{suite}-security") for name in archive_names):
            raise Failure(f"{record_name} names no archives of Debian's {SUITE} or {NEXT_SUITE} for the root "
                          f"{other!r}", code="record")
        other_pins = record_pins(record, record_name, f"Root-{other}-Installed")
        files = record_checksums(record, f"Root-{other}-Checksums", record_name)
        cross = [target for target in cross_targets() if f"libc6-dev:{target['arch']}" in other_pins]
        if not cross or cross[0]["arch"] != other:
            raise Failure(f"{record_name}'s root {other!r} is not the root of its own of a cross target",
                          code="record")
        own = Archives(suite, scratch, arguments.archive or (), [native_architecture(), *(t["arch"] for t in cross)],
                       accepted=files | dscs, names=archive_names)
        recorded_packages(own, debian_build_packages(cross), other_pins, record_name, names, f"Root-{other}-Installed")
        others.append(TargetRoot(suite, archive_names, cross, make_root(own, "apt", other_pins, files)))

    # Every artefact again, in the root, from this clone's own source archive of the commit; the
    # release's is compared, never unpacked.
    rebuilt = scratch / "rebuilt"
    say(f"Rebuilding every artefact from {name}.tar.gz, in {root}")
    builds, _, made = debian_builds(root, scratch, rebuilt, name, epoch, others)
    build = builds.build
    built = list(made)
    failures = builds.step("configure", presets())
    failed_presets = [failure.split(",")[0] for failure in failures]
    failures += builds.step("build", [preset for preset in presets() if preset not in failed_presets])
    failed_presets = [failure.split(",")[0] for failure in failures]
    for failure in failures:
        say(f"warning: Not rebuilt: {failure}")
    artefacts, sources = builds.made(presets())
    for preset, file in artefacts:
        if (build / name / "build" / preset / file).exists():
            shutil.copyfile(build / name / "build" / preset / file, rebuilt / file)
            made.append(file)
    why_not, unsourced = {}, set()
    for (glibc, file), tarballs in sorted(sources.items()):
        error, _ = glibc_source(builds, archives, glibc, file, arguments.glibc_sources, accepted=dscs)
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
        elif file in built and file.endswith((".buildinfo", ".changes")):
            wrong = debian_record_differs(folder, rebuilt, file, file.rsplit(".", 1)[0] + ".buildinfo")
            if wrong:
                say(f"DIFFERS  {file}: {wrong}")
                differ.append(file)
            else:
                say(f"same     {file}, but for the date of its build")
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
        raise Failure(f"The release is not what its source builds.{verdict}", kept=kept, code="differs")
    say(f"Verified: {package} {version}, commit {commit}, signed by {download.fingerprint}"
        + (", a TEST RELEASE, not for publication" if test else "")
        + ": every file is the same as its rebuild from the source archive")


def recorded_packages(archives, wanted, pins, record_name, names, field):
    """The record's packages of a root (its field), which the archives must serve at their
    versions: of the packages that this clone's release needs there, and nothing that the record
    adds."""
    served = archives.served(sorted(pins))
    unavailable = [f"{pin} {pins[pin]}" for pin in sorted(pins) if pins[pin] not in served[pin]]
    if unavailable:
        for file in names:
            say(f"not rebuilt: {file}: {', '.join(unavailable)} cannot be had")
        raise Failure(f"The release is not rebuilt: its record's packages {', '.join(unavailable)} cannot be had "
                      "from the archives. Give one that serves them, a folder of their .deb files or a snapshot "
                      "of Debian's archive, with --archive <folder or URL>", code="unavailable")
    closure, said = archives.resolve("apt", wanted, pins)
    if closure is None:
        raise Failure("apt cannot make a root of the record's packages:\n  " + "\n  ".join(said), code="root")
    extra = sorted(set(pins) - set(closure))
    other = sorted(pin for pin in closure if pins.get(pin) != closure[pin])
    if extra or other:
        raise Failure(f"{record_name}'s {field} names other packages than the release's build takes, so nothing "
                      "is rebuilt:" + (f"\n  more than it takes: {', '.join(extra)}" if extra else "")
                      + (f"\n  not named at the version taken: {', '.join(other)}" if other else ""),
                      code="record")
