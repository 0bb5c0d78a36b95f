"""The command line of release/release.py, whose header says what each command does."""
import argparse
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from .archives import Archives
from .base import Failure, shown
from .builds import source_archive
from .intake import scratch_outside, sign_again
from .make import dist
from .processes import end_children, remove_tree
from .project import SUITE, native_architecture, on_build_machine
from .repository import check_repository, publish
from .roots import (check_optional, in_root, make_root, may_make_roots, resolve_root, root_list, served_files,
                    the_release_root)
from .signing import make_key
from .verify import check, verify


def root_command(arguments, scratch):
    """The root's folder on standard output, and what is done on standard error."""
    if arguments.action == "list":
        print(*root_list(Path(arguments.root)), sep="\n")
    elif arguments.action == "run":
        root, folder = Path(arguments.root), Path(arguments.folder)
        if not (root / "usr").is_dir() or not folder.is_dir():
            raise Failure(f"{root} is no root, or {folder} no folder", code="usage")
        sys.exit(subprocess.run(in_root(root.absolute(), folder.absolute(), arguments.words,
                                        os.environ.get("SOURCE_DATE_EPOCH"))).returncode)
    elif arguments.release:
        on_build_machine("A release's root")
        with contextlib.redirect_stdout(sys.stderr):
            root, _ = the_release_root(scratch)
        print(root)
    else:
        packages = [package for package in arguments.packages if not package.endswith("?")]
        optional = [package[:-1] for package in arguments.packages if package.endswith("?")]
        check_optional(optional)
        may_make_roots()
        architectures = [native_architecture()] + sorted({name.split(":")[1] for name in
                                                          packages + optional if ":" in name})
        with contextlib.redirect_stdout(sys.stderr):
            archives = Archives(arguments.suite, scratch, arguments.archive or (), architectures)
            pins = resolve_root(archives, arguments.variant, packages, optional)
            root = make_root(archives, arguments.variant, pins, served_files(archives, pins))
        print(root)


def system_error(error):
    return f"error[system]: {error.strerror or error}" + (f": {shown(error.filename)}" if error.filename else "")


class Parser(argparse.ArgumentParser):
    """A command line that is not one of release.py's is said in one line, as every refusal is."""

    def error(self, message):
        self.exit(2, f"error[usage]: {self.prog}: {message} (release.py --help lists the commands)\n")


def main(description, argv=None):
    parser = Parser(prog="release.py", description=description)
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("dist", help="make the release of the commit checked out")
    made.add_argument("--signing-key", action="append")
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
    published.add_argument("--signing-key", action="append", required=True)
    published.add_argument("--key")
    published.add_argument("--earlier")
    published.add_argument("--output", required=True)
    published.add_argument("releases", nargs="+")
    checked = commands.add_parser("check-repository")
    checked.add_argument("--key")
    checked.add_argument("repository")
    checked.add_argument("releases", nargs="+")
    signed = commands.add_parser("sign")
    signed.add_argument("--signing-key", action="append", required=True)
    signed.add_argument("--key")
    signed.add_argument("folder")
    keyed = commands.add_parser("key")
    keyed.add_argument("folder")
    keyed.add_argument("user")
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
    arguments = parser.parse_args(argv)

    def stop(number, _frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    if getattr(arguments, "folder", None) and arguments.command in ("check", "verify", "sign"):
        try:
            scratch_outside(arguments.folder)
        except Failure as failure:
            print(failure.shown(), file=sys.stderr)
            return 1
    try:
        scratch = Path(tempfile.mkdtemp(prefix="vowel_case_filter_release."))
    except OSError as error:
        print(system_error(error) + " (the scratch folder, in TMPDIR)", file=sys.stderr)
        return 1
    kept = None
    try:
        {"dist": dist, "check": check, "verify": verify, "publish": publish, "check-repository": check_repository,
         "sign": sign_again, "key": make_key, "root": root_command,
         "archive": lambda arguments, _: source_archive(Path(arguments.output).absolute())}[arguments.command](
            arguments, scratch)
        return 0
    except Failure as failure:
        kept = failure.kept
        print(failure.shown() + (f"\nStopped; what it made is kept in {kept}" if kept else ""), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("error: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # A reader that has gone: what is left to print goes nowhere, and the scratch goes too.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except OSError as error:
        # What the system refused (a folder that is not there, a full disk), where no step above
        # names it: one line, with the file.
        print(system_error(error), file=sys.stderr)
        return 1
    except Exception as error:  # noqa: BLE001, a fault of the program's own, said in one line too
        print(f"error[internal]: {type(error).__name__}: {error} (a fault of release.py itself, where no "
              "refusal names what was wrong: please report it with the command that was run)", file=sys.stderr)
        return 1
    finally:
        # A second signal does not stop the clean-up half-way: it waits until the run has ended.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
        end_children()
        if kept is None:
            remove_tree(scratch) if scratch.exists() else None

