"""The build record, in the form of Debian's .buildinfo (deb-buildinfo(5))."""
import datetime
import email.utils
import hashlib
import re

from debian import deb822

from .base import PACKAGE_FILE, PACKAGE_NAME, VERSION, Failure, quoted, sha256_file
from .project import native_architecture, project
from .roots import root_environment, root_list


def write_record(path, folder, files, root, fields, others=()):
    """What was built, from which commit, in a root of which packages at which versions (all of
    the root's, as dpkg lists them there), in which environment, and what came out; and of each
    root of its own that built Debian packages (roots.TargetRoot), named by its first target, the
    archives that it was made of (the suite first), its packages and its files."""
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
    # The files that the root was made of, as apt's cache there keeps them, which verify takes of a
    # folder of packages, where no signature vouches for them.
    record["Checksums-Installed"] = installed_files(root)
    if others:
        record["Target-Roots"] = " ".join(other.name for other in others)
    for other in others:
        record[f"Root-{other.name}-Archives"] = " ".join([other.suite, *other.names])
        record[f"Root-{other.name}-Installed"] = "\n " + ",\n ".join(root_list(other.root))
        record[f"Root-{other.name}-Checksums"] = installed_files(other.root)
    record["Environment"] = "".join(f'\n {name}="{value}"' for name, value in root_environment(
        fields["Source-Date-Epoch"]).items())
    path.write_text(record.dump())


def installed_files(root):
    return "".join(f"\n {sha256_file(deb)} {deb.stat().st_size} {deb.name}"
                   for deb in sorted((root / "var/cache/apt/archives").glob("*.deb")))


def record_pins(record, name, field="Installed-Build-Depends"):
    """The record's packages of a root (the field), "<name>[:<arch>]" to version, each checked to
    be a Debian package's name and version and nothing else, as they become arguments of apt and
    mmdebstrap."""
    pins = {}
    for relation in deb822.PkgRelation.parse_relations(record.get(field, "")):
        entry = relation[0] if len(relation) == 1 else {}
        qualified = entry.get("name", "") + (f":{entry['archqual']}" if entry.get("archqual") else "")
        version = entry.get("version") or ("", "")
        if (not PACKAGE_NAME.fullmatch(qualified) or version[0] != "=" or not VERSION.fullmatch(version[1])
                or entry.get("arch") or entry.get("restrictions")):
            raise Failure(f"{name} names a package of its root that is no Debian package at one version: "
                          f"{quoted(str(relation))}", code="record")
        pins[qualified] = version[1]
    if not pins:
        raise Failure(f"{name} names no package of the root that built the release", code="record")
    return pins


def record_checksums(record, field, name):
    """The SHA-256 of each "<SHA-256> <size> <file name>" line of the record's field."""
    lines = [line.split() for line in record.get(field, "").splitlines() if line.strip()]
    if not lines or any(len(fields) != 3 or not re.fullmatch(r"[0-9a-f]{64}", fields[0]) or not fields[1].isdigit()
                        or not PACKAGE_FILE.fullmatch(fields[2]) for fields in lines):
        raise Failure(f"{name} has no field {field} of lines '<SHA-256> <size> <file name>'", code="record")
    return {fields[0] for fields in lines}


def test_release_text(name, commit, missing):
    return (f"{name} ({commit}) is a test release, not for publication: it lacks the source of "
            f"{missing}, which the static tarballs link in.\n")


def debian_record_differs(folder, rebuilt, name, buildinfo):
    """What differs between the release's .buildinfo or .changes of its Debian package's build and
    the rebuild's, but for what every build changes: the .buildinfo's Build-Date, and so the
    .buildinfo's checksums in the .changes, which must be those of the release's .buildinfo.
    None where nothing else does."""
    if not (folder / buildinfo).is_file():
        return f"the release lacks {buildinfo}, its build's record"
    if name.endswith(".buildinfo"):
        released, again = (deb822.BuildInfo((place / name).read_bytes().decode("utf-8", "replace"))
                           for place in (folder, rebuilt))
        fields = sorted((set(released) | set(again)) - {"Build-Date"})
        wrong = [field for field in fields if released.get(field) != again.get(field)]
        return f"its {', '.join(wrong)} differ" if wrong else None
    released, again = (deb822.Changes((place / name).read_bytes().decode("utf-8", "replace"))
                       for place in (folder, rebuilt))
    data = (folder / buildinfo).read_bytes()
    actual = {"md5sum": hashlib.md5(data).hexdigest(), "sha1": hashlib.sha1(data).hexdigest(),
              "sha256": hashlib.sha256(data).hexdigest(), "size": str(len(data))}
    lists = {"Files": "md5sum", "Checksums-Sha1": "sha1", "Checksums-Sha256": "sha256"}
    wrong = [field for field in sorted(set(released) | set(again))
             if field not in lists and released.get(field) != again.get(field)]
    for field, algorithm in lists.items():
        ours, theirs = ([entry for entry in changes.get(field) or [] if entry["name"] != buildinfo]
                        for changes in (released, again))
        listed = [entry for entry in released.get(field) or [] if entry["name"] == buildinfo]
        if ours != theirs or len(listed) != 1 or any(listed[0][key] != actual[key] for key in (algorithm, "size")):
            wrong.append(field)
    return f"its {', '.join(wrong)} differ" if wrong else None
