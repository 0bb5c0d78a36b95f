"""release.py on bad input, as a user mistypes it: one line that names what is wrong, with its
code, exit status 1, no traceback and nothing left behind; and a clean-up that a second signal
does not cut short."""
import hashlib
import os
import resource
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import need

from releaser.project import project

SOURCE = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A clone of the working tree's release program: a commit of its own, so that dist and
    verify take it; a key, and a signed release of that commit with a file of 8 KiB."""
    need("gpg", "gpg-agent", "gpgv", "git")
    top = tmp_path_factory.mktemp("tree")
    shutil.copytree(SOURCE / "release", top / "release", ignore=shutil.ignore_patterns("__pycache__"))
    (top / "cmake").mkdir()
    (top / "debian").mkdir()
    for name in ("cmake/tools.txt", "cmake/targets.cmake", "debian/changelog"):
        shutil.copy(SOURCE / name, top / name)
    git = ["git", "-C", str(top), "-c", "user.name=test", "-c", "user.email=test@example.org"]
    subprocess.run([*git, "init", "-q"], check=True)
    subprocess.run([*git, "add", "-A"], check=True)
    subprocess.run([*git, "commit", "-q", "-m", "The release program"], check=True)
    commit = subprocess.run([*git, "rev-parse", "HEAD"], check=True, capture_output=True, text=True).stdout.strip()
    home = tmp_path_factory.mktemp("gnupg")
    gpg = ["gpg", "--homedir", str(home), "--batch", "--quiet"]
    subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", "test <test@example.org>", "ed25519", "sign",
                    "never"], check=True, capture_output=True)
    (top / "key.gpg").write_bytes(subprocess.run([*gpg, "--export"], check=True, capture_output=True).stdout)
    (top / "key.sec").write_bytes(subprocess.run([*gpg, "--export-secret-keys"], check=True,
                                                 capture_output=True).stdout)
    # Another key, as the project's next one would be.
    other = tmp_path_factory.mktemp("other")
    subprocess.run(["gpg", "--homedir", str(other), "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
                    "next <test@example.org>", "rsa3072", "sign", "never"], check=True, capture_output=True)
    for name, how in (("other.gpg", "--export"), ("other.sec", "--export-secret-keys")):
        (top / name).write_bytes(subprocess.run(["gpg", "--homedir", str(other), "--batch", how], check=True,
                                                capture_output=True).stdout)
    subprocess.run(["gpgconf", "--homedir", str(other), "--kill", "all"], capture_output=True)
    package, version = project()

    def release(folder, files):
        folder.mkdir()
        for name, data in files.items():
            (folder / name).write_bytes(data)
        (folder / "SHA256SUMS").write_text(f"# {package} {version}, commit {commit}\n" + "".join(
            f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(files.items())))
        subprocess.run([*gpg, "--yes", "--armor", "--detach-sign", "--output", str(folder / "SHA256SUMS.asc"),
                        str(folder / "SHA256SUMS")], check=True, capture_output=True)
    release(top / "good", {"a.deb": os.urandom(8192)})
    release(top / "bad-record", {f"{package}-{version}.buildinfo": b"Source: \xff\n"})
    # A keyring, as gpg keeps one, where a key file is asked for.
    subprocess.run([*gpg, "--import", str(top / "key.gpg")], check=True, capture_output=True)
    shutil.copy(home / "pubring.kbx", top / "pubring.kbx")
    (top / "a-file").write_text("not a folder\n")
    yield top
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)


def full_disk():
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def snapshot(tree):
    """The tree's files and their times, but git's own, which git status refreshes."""
    return sorted((path.relative_to(tree), path.stat().st_mtime_ns) for path in tree.rglob("*")
                  if ".git" not in path.relative_to(tree).parts)


CASES = {
    "key into a missing folder": (["key", "{top}/missing/keys", "test <test@example.org>"], "usage", None),
    "key into a file": (["key", "{top}/a-file", "test <test@example.org>"], "usage", None),
    "archive into a missing folder": (["archive", "{top}/missing/x.tar.gz"], "system", None),
    "archive where none may write": (["archive", "/proc/x.tar.gz"], "system", None),
    "dist where none may write": (["dist", "--dist", "/proc/x"], "system", None),
    "publish onto a file": (["publish", "--signing-key", "{top}/a-file", "--key", "{top}/key.gpg", "--output",
                             "{top}/a-file", "{top}/good"], "usage", None),
    "publish with a folder for a signing key": (["publish", "--signing-key", "{top}", "--key", "{top}/key.gpg",
                                                 "--output", "{top}/repository", "{top}/good"], "key", None),
    "sign by another key alone": (["sign", "--signing-key", "{top}/other.sec", "--key", "{top}/key.gpg",
                                   "{top}/good"], "other-key", None),
    "sign with a missing signing key": (["sign", "--signing-key", "{top}/missing.sec", "--key", "{top}/key.gpg",
                                         "{top}/good"], "key", None),
    "check of a file": (["check", "--key", "{top}/key.gpg", "{top}/a-file"], "folder", None),
    "check of a missing folder": (["check", "--key", "{top}/key.gpg", "{top}/missing"], "folder", None),
    "check with a folder for a key": (["check", "--key", "{top}", "{top}/good"], "key", None),
    "check with a keyring for a key": (["check", "--key", "{top}/pubring.kbx", "{top}/good"], "key", None),
    "check with TMPDIR full": (["check", "--key", "{top}/key.gpg", "{top}/good"], "system", full_disk),
    "check with TMPDIR in the release": (["check", "--key", "{top}/key.gpg", "{top}/good"], "tmpdir", "{top}/good"),
    "verify of a record that is not UTF-8": (["verify", "--key", "{top}/key.gpg", "{top}/bad-record"], "record",
                                             None),
}


@pytest.mark.parametrize("case", CASES)
def test_bad_input(tree, tmp_path, case):
    words, code, setting = CASES[case]
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    environment = {**os.environ, "TMPDIR": str(tmp), "XDG_CACHE_HOME": str(tmp_path / "cache")}
    if isinstance(setting, str):
        environment["TMPDIR"] = setting.format(top=tree)
    before = snapshot(tree)
    result = subprocess.run([sys.executable, str(tree / "release" / "release.py"), *(word.format(top=tree)
                             for word in words)], capture_output=True, text=True, cwd=tree, env=environment,
                            preexec_fn=setting if callable(setting) else None, stdin=subprocess.DEVNULL)
    said = result.stderr.splitlines()
    assert "Traceback" not in result.stderr and result.returncode == 1, result.stderr
    assert len(said) == 1 and said[0].startswith(f"error[{code}]: "), result.stderr
    assert list(tmp.iterdir()) == []
    assert snapshot(tree) == before


def test_signed_again(tree, tmp_path):
    """A release signed again by its key and the next one: check takes it with either key, and
    the folder holds what it did, its signature replaced."""
    folder = tmp_path / "release"
    shutil.copytree(tree / "good", folder)
    environment = {**os.environ, "TMPDIR": str(tmp_path), "XDG_CACHE_HOME": str(tmp_path / "cache")}
    program = [sys.executable, str(tree / "release" / "release.py")]
    result = subprocess.run([*program, "sign", "--signing-key", str(tree / "key.sec"), "--signing-key",
                             str(tree / "other.sec"), "--key", str(tree / "key.gpg"), str(folder)],
                            capture_output=True, text=True, cwd=tree, env=environment, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr
    assert sorted(path.name for path in folder.iterdir()) == ["SHA256SUMS", "SHA256SUMS.asc", "a.deb"]
    assert (folder / "SHA256SUMS.asc").read_bytes() != (tree / "good" / "SHA256SUMS.asc").read_bytes()
    for key in ("key.gpg", "other.gpg"):
        result = subprocess.run([*program, "check", "--key", str(tree / key), str(folder)], capture_output=True,
                                text=True, cwd=tree, env=environment, stdin=subprocess.DEVNULL)
        assert result.returncode == 0, result.stderr


# A run stopped by a signal whose clean-up gets a second one: the scratch folder goes all the same.
SECOND_SIGNAL = """
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
from releaser import cli

def stopped(arguments, scratch):
    (scratch / "copy").write_text("a copy of a download's file")
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(10)

removing = cli.remove_tree

def interrupted(folder):
    os.kill(os.getpid(), signal.SIGTERM)
    removing(folder)

cli.check, cli.remove_tree = stopped, interrupted
sys.exit(cli.main("test", ["check", "folder"]))
"""


def test_second_signal(tmp_path):
    result = subprocess.run([sys.executable, "-B", "-c", SECOND_SIGNAL, str(SOURCE / "release")],
                            env={**os.environ, "TMPDIR": str(tmp_path)}, capture_output=True, text=True, timeout=60)
    assert result.returncode == 143, result.stderr
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("words", [["nonesuch"], ["check"], ["key", "folder"], ["verify", "--archives", "x", "y"]])
def test_usage(words):
    """A command line that is not release.py's: one line, exit status 2, as argparse exits."""
    result = subprocess.run([sys.executable, str(SOURCE / "release" / "release.py"), *words], capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    assert result.returncode == 2 and result.stderr.count("\n") == 1, result.stderr
    assert result.stderr.startswith("error[usage]: ") and "Traceback" not in result.stderr
