"""Running the tools: each in a session of its own, its failure named with its own words."""
import contextlib
import fcntl
import os
import shlex
import shutil
import signal
import subprocess
from pathlib import Path

from .base import Failure

def run(command, what=None, **options):
    """The command's standard output; a failure names the command and ends with its output."""
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("text", True)
    from .project import require  # which reads the table of tools with run

    if not shutil.which(str(command[0]), path=options.get("env", {}).get("PATH", os.environ.get("PATH"))):
        require(what or f"Running {command[0]}", [str(command[0])])
    result = subprocess.run([str(part) for part in command], capture_output=True,
                            env=options.pop("env", clean_environment()), **options)
    if result.returncode != 0:
        said = (result.stderr + result.stdout).strip().splitlines()[-30:]
        raise Failure(f"{what or shlex.join(map(str, command))} failed (exit status "
                      f"{result.returncode}):\n  " + "\n  ".join(said), code="command")
    return result.stdout


def clean_environment(**more):
    """What a tool of this machine runs with: its messages untranslated, nothing of the user's."""
    kept = {name: os.environ[name] for name in ("PATH", "HOME", "TMPDIR", "SOURCE_DATE_EPOCH",
                                                  "XDG_CACHE_HOME") if name in os.environ}
    kept.setdefault("PATH", "/usr/bin:/bin")
    return {**kept, "LC_ALL": "C", **more}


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
        raise Failure(f"{folder} cannot be removed", code="remove")
