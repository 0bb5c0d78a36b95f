#!/usr/bin/python3
"""Makes, checks and publishes the releases of vowel_case_filter, from a clone of its repository.

  release.py dist [--signing-key SEC]... [--glibc-sources DIR] [--test-release] [--dist DIR]
      The release of the commit checked out, in dist/ (or DIR). A tree whose tracked files have
      changes is refused, and so is a folder that holds anything but an earlier release. The
      source archive is written from the commit; every other artefact is built from it in a Debian
      root of the release's suite, made by mmdebstrap from the builds' packages alone, so that the
      release is what its source archive gives there, on whichever Debian it is made (the Debian
      package of a target whose C library that root cannot hold, in a root of its own). Beside the
      artefacts: the source of each C library that a static tarball links in (from DIR, the root's
      glibc-source, or fetched with apt from the root's archives), the build record
      <package>-<version>.buildinfo, SHA256SUMS, whose first line names the version and the
      commit, and, given a key, its signature SHA256SUMS.asc (by each key, given two). A static
      tarball whose C library's source the archives do not serve is left out, as the record
      says, unless --test-release keeps it in a test release, not for publication; a failed
      fetch of a source that they serve stops it. The folder changes only when the release is
      whole.
  release.py check [--key PUB] FOLDER
      A downloaded release, taken in as apt takes a repository: every entry judged by its name and
      type before anything is read; the signature of SHA256SUMS, by the pinned key, before the sums
      are read; then every file that they list, opened without following a link or blocking,
      copied within a bound and hashed. Prints what was checked: project, version, commit, signer.
  release.py verify [--key PUB] [--archive FOLDER|URL]... [--glibc-sources DIR] FOLDER
      check, then the release rebuilt in a root of the packages that its record names, at their
      versions, from Debian's archive or the archives given (a snapshot's URL, or a folder of .deb
      and source packages, of which only those whose SHA-256 the record names are taken), and
      every file compared. The record must agree with the signed first line. Exits 0 only when every file of the sums is
      the same as its rebuild (the record is read, not rebuilt), and the rebuild lacks nothing.
  release.py publish --signing-key SEC... [--key PUB] [--earlier REPO] --output REPO RELEASE...
      The Debian packages and source packages of the releases (each checked as check does) as a
      signed apt repository, REPO, with those of an earlier repository, which is checked as apt
      checks one. Its index is made by apt-ftparchive, dated by the newest commit or a second
      after the earlier repository, whichever is later, and signed now, by each signing key, of
      which the key that --key (or the clone's key) names must be one.
  release.py check-repository [--key PUB] REPO RELEASE...
      A repository checked as apt checks it, its index made again from its packages and compared,
      and each package found the same as the one that its version's release (checked) holds.
  release.py sign --signing-key SEC... [--key PUB] FOLDER
      A release, checked as check does, signed again by each signing key, of which the key that
      --key (or the clone's key) names must be one: its SHA256SUMS.asc is replaced whole.
  release.py key FOLDER "NAME <ADDRESS>"
      A signing key, ed25519 without a password, into a folder that is there: signing-key.sec,
      secret, and signing-key.rev, its revocation certificate, both for their owner alone; and
      signing-key.gpg, public, binary as apt's Signed-By reads it. Prints its fingerprint.
  release.py archive OUTPUT
      The source archive of the commit checked out: git's tar, gzip without name or time.
  release.py root make [--release | --suite S --variant V PACKAGE...] | run ROOT FOLDER CMD... | list ROOT
      A Debian root, cached in ~/.cache/vowel_case_filter/roots by the packages that make it, at
      their versions; a command run in one, read-only but FOLDER at /build, offline, with only
      HOME=/build/home, LC_ALL=C, PATH, TZ=UTC0 and SOURCE_DATE_EPOCH; its packages, as a record
      names them.
As root, or as an ordinary user with user namespaces and subordinate ids (mmdebstrap's unshare
mode). Debian's formats are read and written with python3-debian; python3-apt answers what the
archives serve, bwrap enters a root, gpgv checks a signature and apt-ftparchive indexes a
repository.
"""
import sys
from pathlib import Path

# The clone is left as it was: no compiled copy of the package is written into it.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from releaser.base import Failure  # noqa: E402
from releaser.project import need_debian_library  # noqa: E402

if __name__ == "__main__":
    try:
        need_debian_library()
    except Failure as failure:
        sys.exit(f"error: {failure}")
    from releaser.cli import main

    sys.exit(main(__doc__.split("\n")[0]))
