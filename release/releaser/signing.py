"""Keys and signatures, with gpg and gpgv, read as apt reads them."""
import contextlib
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from .base import Failure, say, shown
from .processes import clean_environment, run
from .project import install_hint, present, require


WEAK_DIGESTS = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}  # OpenPGP hash algorithm numbers


def last_line(said):
    """What gpg said last, which says why it failed, as one line of a refusal."""
    lines = said.strip().splitlines()
    return lines[-1] if lines else "it said nothing"


def gnupg_home(scratch):
    """A folder for gpg's home, in the scratch folder, or, where that path is too long for the
    agent's sockets there (a socket's name holds 107 bytes), in /tmp; the caller removes it."""
    home = scratch / "gnupg"
    if len(os.fsencode(home / "S.gpg-agent.browser")) > 100:
        return Path(tempfile.mkdtemp(prefix="vowel_case_filter_gnupg.", dir="/tmp"))
    home.mkdir(mode=0o700)
    return home


class Gpg:
    """A keyring of a home of its own, which holds the secret keys that sign: one, or the old and
    the new while users move from one to the other; each signs every file signed."""

    def __init__(self, secrets, scratch):
        require("Signing", ["gpg", "gpgconf", "gpg-agent"])
        self.home, self.secrets, self.fingerprints = gnupg_home(scratch), [str(secret) for secret in secrets], []
        try:
            for secret in secrets:
                self.take(secret)
            (scratch / "signed").write_text("a test of the keys\n")
            self.sign(scratch / "signed", "--detach-sign", scratch / "signed.asc")
        except BaseException:
            self.close()
            raise

    def take(self, secret):
        if not Path(secret).is_file():
            raise Failure(f"There is no signing key {shown(secret)}: give the file that key wrote, signing-key.sec",
                          code="key")
        imported = subprocess.run(["gpg", "--homedir", str(self.home), "--batch", "--import", str(secret)],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                  env=clean_environment())
        if imported.returncode:
            raise Failure(f"gpg cannot read a secret key in {shown(secret)}: {last_line(imported.stderr)}",
                          code="key")
        listing = run(["gpg", "--homedir", self.home, "--batch", "--with-colons", "--list-secret-keys"])
        records = [line.split(":") for line in listing.splitlines()]
        primaries = [records[i + 1][9] for i, fields in enumerate(records)
                     if fields[0] == "sec" and i + 1 < len(records) and records[i + 1][0] == "fpr"]
        new = [primary for primary in primaries if primary not in self.fingerprints]
        if not new:
            raise Failure(f"{shown(secret)} is a signing key given already", code="key")
        if len(new) != 1:
            raise Failure(f"{shown(secret)} holds {len(new)} secret keys, not the one that signs", code="key")
        self.fingerprints += new

    def sign(self, path, how, output):
        """--detach-sign (armoured) or --clearsign, at the time of signing, by every key."""
        users = [word for fingerprint in self.fingerprints for word in ("--local-user", fingerprint)]
        result = subprocess.run(["gpg", "--homedir", str(self.home), "--batch", "--yes", "--pinentry-mode",
                                 "loopback", "--passphrase", "", "--armor", "--digest-algo", "SHA512",
                                 *users, how, "--output", str(output), str(path)],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                env=clean_environment())
        if result.returncode:
            raise Failure(f"gpg cannot sign with {', '.join(self.secrets)} (a key that asks for a password cannot "
                          f"sign here): {last_line(result.stderr)}", code="sign")

    def close(self):
        subprocess.run(["gpgconf", "--homedir", str(self.home), "--kill", "all"], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


def read_key(key, scratch):
    """The pinned key: the file's one OpenPGP public key, binary or armoured, as a binary keyring
    for gpgv; returns (keyring, fingerprint, user id)."""
    require("Checking a signature", ["gpg", "gpgv"])
    path = Path(key)
    if not path.is_file():
        raise Failure(f"not verified: there is no key file {shown(key)}", code="key")
    (scratch / "keyring").mkdir(mode=0o700, parents=True, exist_ok=True)
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--fixed-list-mode", "--show-keys", str(path)],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL,
                             env=clean_environment(GNUPGHOME=str(scratch / "keyring")))
    records = [line.split(":") for line in listing.stdout.splitlines()]
    primaries, uid = [], ""
    for i, fields in enumerate(records):
        if fields[0] == "pub" and i + 1 < len(records) and records[i + 1][0] == "fpr":
            primaries.append(records[i + 1][9])
        elif fields[0] == "uid" and not uid:
            uid = fields[9]
    if listing.returncode or not primaries:
        raise Failure(f"not verified: {key} holds no OpenPGP public key that gpg can read (give the key "
                      f"as gpg --export writes it, binary or armoured, not a keyring such as pubring.kbx): "
                      f"{last_line(listing.stderr)}", code="key")
    if len(primaries) > 1:
        raise Failure(f"not verified: {key} holds {len(primaries)} keys ({', '.join(primaries)}): give the "
                      "file of the project's key alone, which pins it", code="key")
    keyring = scratch / "key.gpg"
    data = path.read_bytes()
    if data.lstrip().startswith(b"-----BEGIN PGP"):
        run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring, path],
            env=clean_environment(GNUPGHOME=str(scratch / "keyring")))
    else:
        keyring.write_bytes(data)
    return keyring, primaries[0], uid


# What gpgv's status keywords mean for a signature that apt would refuse: a fault's code, and why;
# the most telling first, as the first fault is the refusal's code (gpgv says ERRSIG of a
# signature by another key, too).
REFUSING_STATUS = {"BADSIG": ("bad", "it is bad"), "REVKEYSIG": ("key-revoked", "its key is revoked"),
                   "KEYREVOKED": ("key-revoked", "its key is revoked"),
                   "EXPKEYSIG": ("key-expired", "its key has expired"),
                   "KEYEXPIRED": ("key-expired", "its key has expired"),
                   "EXPSIG": ("expired", "it has expired"),
                   "NO_PUBKEY": ("other-key", "it is by another key"),
                   "NODATA": ("no-signature", "it holds no signature"),
                   "UNEXPECTED": ("unexpected", "it holds what no signature does"),
                   "ERRSIG": ("unverifiable", "it cannot be checked"), "FAILURE": ("gpgv-failed", "gpgv failed")}


def signature_faults(status, returncode, fingerprint):
    """Why gpgv's status lines (its --status-fd output) and exit status show no signature that apt
    takes: a good, valid signature by the pinned key's fingerprint, with a strong digest, beside
    which any other is by a key that the keyring lacks, which apt passes over too (a file signed by
    the old key and the new while users move). A list of (code, why), empty for such a file."""
    fields = [line.split()[1:] for line in status.splitlines() if line.startswith("[GNUPG:] ")]
    signatures, outside = [], []
    for each in (each for each in fields if each):
        if each[0] == "NEWSIG":
            signatures.append([])
        (signatures[-1] if signatures else outside).append(each)
    judged = [judge_signature(lines, fingerprint) for lines in signatures]
    good = any(not faults for faults, _ in judged)
    faults = [fault for faults, another in judged if not (good and another) for fault in faults]
    # What is said before any signature: gpgv's NODATA, of a file that holds none.
    faults += [fault for keyword, fault in REFUSING_STATUS.items() if keyword in [each[0] for each in outside]]
    # gpgv exits 2 where the keyring lacks a signature's key, and 0 only where all are good.
    passed_over = any(another for _, another in judged)
    if not faults and (not good or returncode not in ((0, 2) if passed_over else (0,))):
        faults.append(("not-good", "gpgv does not call it good and valid"))
    return list(dict.fromkeys(faults))


def judge_signature(lines, fingerprint):
    """One signature's faults, from NEWSIG on, empty for one that apt takes; and whether it is by a
    key that the keyring lacks, and nothing worse."""
    keywords = [each[0] for each in lines]
    valid = [each for each in lines if each[0] == "VALIDSIG"]
    # ERRSIG <key id> <public key algorithm> <hash algorithm> ...: how gpgv refuses a weak digest.
    faults = [("weak-digest", f"its digest is {WEAK_DIGESTS[each[3]]}, which apt refuses") for each in lines
              if each[0] == "ERRSIG" and len(each) > 3 and each[3] in WEAK_DIGESTS]
    faults += [fault for keyword, fault in REFUSING_STATUS.items() if keyword in keywords]
    if not faults and ("GOODSIG" not in keywords or len(valid) != 1 or len(valid[0]) < 11):
        faults.append(("not-good", "gpgv does not call it good and valid"))
    if not faults:
        # VALIDSIG <fingerprint> <date> <time> <expiry> <version> <reserved> <public key algorithm>
        # <hash algorithm> <class> <primary key's fingerprint>
        digest, primary = valid[0][8], valid[0][10]
        if primary != fingerprint:
            faults.append(("other-key", f"it is by the key {primary}, not the pinned {fingerprint}"))
        if digest in WEAK_DIGESTS:
            faults.append(("weak-digest", f"its digest is {WEAK_DIGESTS[digest]}, which apt refuses"))
    another = "NO_PUBKEY" in keywords and all(code in ("other-key", "unverifiable") for code, _ in faults)
    return faults, another


def check_signature(keyring, fingerprint, signature, signed, what):
    """The signature (detached, or None for a clear-signed file) checked by gpgv against the
    keyring, as apt reads gpgv: see signature_faults."""
    result = subprocess.run(["gpgv", "--status-fd", "1", "--weak-digest", "SHA1", "--weak-digest", "RIPEMD160",
                             "--keyring", str(keyring), *([str(signature)] if signature else []), str(signed)],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, env=clean_environment())
    faults = signature_faults(result.stdout, result.returncode, fingerprint)
    if faults:
        # One line: the faults, and gpgv's own last word on them.
        said = last_line(result.stderr).removeprefix("gpgv: ")
        raise Failure(f"not verified: the signature of {what} does not verify with the key {fingerprint}: "
                      f"{'; '.join(why for _, why in faults)} (gpgv: {said})", code=faults[0][0])


KEY_FILES = ("signing-key.sec", "signing-key.rev", "signing-key.gpg")


def make_key(arguments, scratch):
    """FOLDER/signing-key.sec, the secret key, and signing-key.rev, its revocation certificate,
    both for its owner alone; signing-key.gpg, the public key; written beside and moved in."""
    folder = Path(arguments.folder)
    for tool in ("gpg", "gpg-agent"):
        if not present(tool):
            raise Failure(f"A key is made with {tool}; {install_hint([tool])}", code="tool")
    if not folder.is_dir():
        raise Failure(f"{shown(folder)} is no folder: a key is made into a folder that is there", code="usage")
    for name in KEY_FILES:
        if (folder / name).exists() or (folder / name).is_symlink():
            raise Failure(f"{shown(folder / name)} is there already: a key is made once", code="exists")
    home = gnupg_home(scratch)
    gpg = ["gpg", "--homedir", str(home), "--batch", "--quiet"]
    made = []
    try:
        run([*gpg, "--passphrase", "", "--quick-gen-key", arguments.user, "ed25519", "sign", "never"],
            what="gpg, making the key,")
        listing = run([*gpg, "--with-colons", "--fingerprint"])
        fingerprint = next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))
        # gpg writes the revocation certificate with its first line's colon, which keeps it from
        # being imported by mistake; its header says to take the colon away before importing it.
        files = {"signing-key.sec": run([*gpg, "--export-secret-keys", "--armor"]).encode(),
                 "signing-key.rev": (home / "openpgp-revocs.d" / f"{fingerprint}.rev").read_bytes(),
                 "signing-key.gpg": subprocess.run([*gpg, "--export"], capture_output=True, check=True).stdout}
        for name in KEY_FILES:
            partial = folder / f".{name}.new"
            descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW,
                                 0o644 if name.endswith(".gpg") else 0o600)
            made.append(partial)
            with os.fdopen(descriptor, "wb") as file:
                file.write(files[name])
        for name in KEY_FILES:
            os.rename(folder / f".{name}.new", folder / name)
        made = []
        say(fingerprint)
    except OSError as error:
        raise Failure(f"the key cannot be written into {shown(folder)}: {error.strerror}", code="write") from None
    finally:
        for partial in made:
            with contextlib.suppress(OSError):
                partial.unlink()
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)

