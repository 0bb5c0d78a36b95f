"""Signatures as apt takes them: gpgv's status lines judged, and real keys of each kind."""
import subprocess
from argparse import Namespace

import pytest
from conftest import need

from releaser.base import Failure
from releaser.signing import Gpg, check_signature, make_key, read_key, signature_faults

PINNED = "A" * 40
OTHER = "B" * 40


def status(*lines):
    return "".join(f"[GNUPG:] {line}\n" for line in lines)


def valid(public_key_algorithm, hash_algorithm, primary=PINNED):
    return status("NEWSIG", f"GOODSIG {primary[-16:]} test", f"VALIDSIG {primary} 2027-01-03 1799000000 0 4 0 "
                  f"{public_key_algorithm} {hash_algorithm} 00 {primary}")


def another():
    """A signature by a key that the keyring lacks, as gpgv says it."""
    return status("NEWSIG", f"ERRSIG {OTHER[-16:]} 1 10 00 1799000000 9 {OTHER}", f"NO_PUBKEY {OTHER[-16:]}")


# gpgv's words for a signature, and the faults' codes: OpenPGP's public key algorithms 1 (RSA) and
# 22 (EdDSA) and hash algorithms 1 (MD5), 2 (SHA-1), 8 (SHA-256), 10 (SHA-512).
@pytest.mark.parametrize("said, returncode, codes", [
    (valid(22, 10), 0, []),
    (valid(22, 8), 0, []),
    (valid(1, 8), 0, []),
    (valid(1, 10), 0, []),
    (valid(22, 2), 0, ["weak-digest"]),
    (valid(1, 1), 0, ["weak-digest"]),
    (valid(1, 10, OTHER), 0, ["other-key"]),
    (status("NEWSIG", f"ERRSIG {PINNED[-16:]} 22 2 00 1799000000 9 -"), 2, ["weak-digest", "unverifiable"]),
    (status("NEWSIG", "KEYREVOKED", f"REVKEYSIG {PINNED[-16:]} test") + valid(22, 10)[len(status("NEWSIG")):],
     0, ["key-revoked"]),
    (status("NEWSIG", "KEYEXPIRED 1799000000", f"EXPKEYSIG {PINNED[-16:]} test"), 0, ["key-expired"]),
    (status("NEWSIG", f"BADSIG {PINNED[-16:]} test"), 1, ["bad"]),
    (status("NEWSIG", f"NO_PUBKEY {OTHER[-16:]}"), 2, ["other-key"]),
    (status("NODATA 1"), 2, ["no-signature"]),
    # Beside a good one, a signature by a key that the keyring lacks is passed over, as apt does:
    # a file signed by the old key and the new while users move; any other is not.
    (valid(22, 10) + another(), 2, []),
    (another() + valid(1, 10), 2, []),
    (valid(22, 10) + valid(22, 10), 0, []),
    (another() + another(), 2, ["other-key", "unverifiable"]),
    (valid(22, 10) + another(), 1, ["not-good"]),
    (valid(22, 10) + status("NEWSIG", f"BADSIG {PINNED[-16:]} test"), 1, ["bad"]),
    (valid(22, 10) + valid(22, 2), 0, ["weak-digest"]),
    (valid(22, 10) + valid(22, 10, OTHER), 0, ["other-key"]),
    (valid(22, 10) + status("NEWSIG", "KEYEXPIRED 1799000000", f"EXPKEYSIG {PINNED[-16:]} test"), 0,
     ["key-expired"]),
    (valid(22, 10), 1, ["not-good"]),
    (status("NEWSIG", f"GOODSIG {PINNED[-16:]} test"), 0, ["not-good"]),
    (status(f"VALIDSIG {PINNED} 2027-01-03"), 0, ["not-good"]),
    ("", 2, ["not-good"]),
])
def test_status_judged(said, returncode, codes):
    assert [code for code, _ in signature_faults(said, returncode, PINNED)] == codes


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """A key of each kind, made with gpg: its home, public keyring and fingerprint."""
    need("gpg", "gpg-agent", "gpgv")
    made = {}
    for kind in ("ed25519", "rsa2048", "rsa3072", "rsa4096"):
        home = tmp_path_factory.mktemp(kind)
        gpg = ["gpg", "--homedir", str(home), "--batch", "--quiet"]
        subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", f"test {kind} <test@example.org>", kind,
                        "sign", "never"], check=True, capture_output=True)
        (home / "key.gpg").write_bytes(subprocess.run([*gpg, "--export"], check=True, capture_output=True).stdout)
        listing = subprocess.run([*gpg, "--with-colons", "--fingerprint"], check=True, capture_output=True,
                                 text=True).stdout
        made[kind] = (home, next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")))
    yield made
    for home, _ in made.values():
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)


@pytest.mark.parametrize("kind", ["ed25519", "rsa2048", "rsa3072", "rsa4096"])
@pytest.mark.parametrize("digest, taken", [("SHA256", True), ("SHA512", True), ("SHA1", False)])
def test_real_signatures(keys, tmp_path, kind, digest, taken):
    home, fingerprint = keys[kind]
    signed = tmp_path / "SHA256SUMS"
    signed.write_text("# vowel-case-filter 1.0.0, commit 0\n")
    subprocess.run(["gpg", "--homedir", str(home), "--batch", "--quiet", "--yes", "--armor", "--digest-algo", digest,
                    "--detach-sign", "--output", str(tmp_path / "SHA256SUMS.asc"), str(signed)],
                   check=True, capture_output=True)
    keyring, read, _ = read_key(home / "key.gpg", tmp_path)
    assert read == fingerprint
    if taken:
        check_signature(keyring, fingerprint, tmp_path / "SHA256SUMS.asc", signed, "SHA256SUMS")
    else:
        with pytest.raises(Failure) as refused:
            check_signature(keyring, fingerprint, tmp_path / "SHA256SUMS.asc", signed, "SHA256SUMS")
        assert refused.value.code == "weak-digest"
    other = keys["ed25519" if kind != "ed25519" else "rsa2048"][1]
    with pytest.raises(Failure) as refused:
        check_signature(keyring, other, tmp_path / "SHA256SUMS.asc", signed, "SHA256SUMS")
    assert refused.value.code == ("weak-digest" if not taken else "other-key")
    # A refusal is one line, gpgv's last word in it.
    assert "\n" not in str(refused.value) and "(gpgv: " in str(refused.value)


def test_made_key(tmp_path):
    """The key that release.py key makes: the secret key and its revocation certificate for their
    owner alone, the public key for all; it signs, and its revocation certificate revokes it."""
    need("gpg", "gpg-agent", "gpgv")
    folder = tmp_path / "keys"
    folder.mkdir()
    (tmp_path / "scratch").mkdir()
    make_key(Namespace(folder=str(folder), user="test <test@example.org>"), tmp_path / "scratch")
    modes = {entry.name: entry.stat().st_mode & 0o777 for entry in folder.iterdir()}
    assert modes == {"signing-key.sec": 0o600, "signing-key.rev": 0o600, "signing-key.gpg": 0o644}
    (tmp_path / "signer").mkdir()
    gpg = Gpg([folder / "signing-key.sec"], tmp_path / "signer")
    try:
        (tmp_path / "Release").write_text("Origin: test\n")
        gpg.sign(tmp_path / "Release", "--detach-sign", tmp_path / "Release.gpg")
    finally:
        gpg.close()
    keyring, fingerprint, _ = read_key(folder / "signing-key.gpg", tmp_path / "reader")
    assert [fingerprint] == gpg.fingerprints
    check_signature(keyring, fingerprint, tmp_path / "Release.gpg", tmp_path / "Release", "Release")
    # The certificate, imported as its header says (its first line's colon taken away), revokes it.
    home = tmp_path / "revoking"
    home.mkdir(mode=0o700)
    certificate = (folder / "signing-key.rev").read_text().replace("\n:-----BEGIN", "\n-----BEGIN")
    gpg_here = ["gpg", "--homedir", str(home), "--batch", "--quiet"]
    subprocess.run([*gpg_here, "--import", str(folder / "signing-key.gpg")], check=True, capture_output=True)
    subprocess.run([*gpg_here, "--import"], input=certificate.encode(), check=True, capture_output=True)
    revoked = subprocess.run([*gpg_here, "--export"], check=True, capture_output=True).stdout
    (tmp_path / "revoked.gpg").write_bytes(revoked)
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)
    keyring, _, _ = read_key(tmp_path / "revoked.gpg", tmp_path / "revoked")
    with pytest.raises(Failure) as refused:
        check_signature(keyring, fingerprint, tmp_path / "Release.gpg", tmp_path / "Release", "Release")
    assert refused.value.code == "key-revoked"


def test_old_and_new_key(keys, tmp_path):
    """Signed by the old key and the new, as while users move from one to the other: a file that
    either key alone verifies, and a third does not; a key given twice is refused."""
    need("gpg", "gpg-agent", "gpgv")
    folders = {}
    for name in ("old", "new"):
        folders[name] = tmp_path / name
        folders[name].mkdir()
        (tmp_path / f"making-{name}").mkdir()
        make_key(Namespace(folder=str(folders[name]), user=f"{name} <test@example.org>"), tmp_path / f"making-{name}")
    (tmp_path / "signer").mkdir()
    gpg = Gpg([folders["old"] / "signing-key.sec", folders["new"] / "signing-key.sec"], tmp_path / "signer")
    try:
        (tmp_path / "Release").write_text("Origin: test\n")
        gpg.sign(tmp_path / "Release", "--detach-sign", tmp_path / "Release.gpg")
        gpg.sign(tmp_path / "Release", "--clearsign", tmp_path / "InRelease")
    finally:
        gpg.close()
    for name in ("old", "new"):
        keyring, fingerprint, _ = read_key(folders[name] / "signing-key.gpg", tmp_path / f"reader-{name}")
        check_signature(keyring, fingerprint, tmp_path / "Release.gpg", tmp_path / "Release", "Release")
        check_signature(keyring, fingerprint, None, tmp_path / "InRelease", "InRelease")
    home, third = keys["rsa3072"]
    with pytest.raises(Failure) as refused:
        check_signature(home / "key.gpg", third, tmp_path / "Release.gpg", tmp_path / "Release", "Release")
    assert refused.value.code == "other-key"
    (tmp_path / "twice").mkdir()
    with pytest.raises(Failure) as refused:
        Gpg([folders["old"] / "signing-key.sec"] * 2, tmp_path / "twice")
    assert refused.value.code == "key"
    assert not (tmp_path / "twice" / "gnupg").exists()


@pytest.mark.parametrize("case", ["missing", "file", "there"])
def test_key_refusals(tmp_path, case):
    need("gpg", "gpg-agent")
    folder = tmp_path / "keys"
    if case == "file":
        folder.write_text("")
    elif case == "there":
        folder.mkdir()
        (folder / "signing-key.rev").write_text("an earlier key's\n")
    (tmp_path / "scratch").mkdir()
    with pytest.raises(Failure) as refused:
        make_key(Namespace(folder=str(folder), user="test <test@example.org>"), tmp_path / "scratch")
    assert refused.value.code == ("exists" if case == "there" else "usage")
    if case == "there":
        assert [entry.name for entry in folder.iterdir()] == ["signing-key.rev"]


def test_long_scratch_path(tmp_path):
    """A scratch folder whose path is too long for gpg-agent's sockets still signs, and leaves
    nothing of gpg's home behind."""
    need("gpg", "gpg-agent", "gpgv")
    folder = tmp_path / "keys"
    folder.mkdir()
    (tmp_path / "making").mkdir()
    make_key(Namespace(folder=str(folder), user="test <test@example.org>"), tmp_path / "making")
    scratch = tmp_path / ("a-long-folder-name." * 8)
    scratch.mkdir()
    gpg = Gpg([folder / "signing-key.sec"], scratch)
    try:
        (tmp_path / "Release").write_text("Origin: test\n")
        gpg.sign(tmp_path / "Release", "--clearsign", tmp_path / "InRelease")
    finally:
        gpg.close()
    assert not gpg.home.exists()
