"""The encrypted-parameter envelope, as the servers read it: "data" is the parameter
text (UTF-8) encrypted with DES in CBC mode, PKCS #5 padded, written as upper-case
hexadecimal digits; "md5" is the MD5 of the "data" text in lower-case hexadecimal.

Written from the description of the format, apart from the client's C++ code, so that
a mistake in one is caught by the other. The key and IV come from the deployment's
deploy.ini ([Envelope] Key and IV), the same file the client reads.
"""

from __future__ import annotations

import configparser
import hashlib
import os
from dataclasses import dataclass
from pathlib import Path

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # cryptography >= 43 keeps DES-era ciphers apart
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # pragma: no cover - older cryptography
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

BLOCK = 8

DEFAULT_DEPLOY = Path(__file__).resolve().parent.parent / "deploy.ini"


class EnvelopeError(ValueError):
    """The envelope cannot be opened; the message says why (never the key)."""


@dataclass(frozen=True)
class EnvelopeKey:
    key: bytes
    iv: bytes


def load_key(path: Path | None = None) -> EnvelopeKey:
    """The key of $ZENLA_DEPLOY, else of the checkout's deploy.ini."""
    if path is None:
        path = Path(os.environ["ZENLA_DEPLOY"]) if os.environ.get("ZENLA_DEPLOY") else DEFAULT_DEPLOY
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys keep their case
    if not parser.read(path, encoding="utf-8"):
        raise EnvelopeError(f"cannot read {path}")
    try:
        key = bytes.fromhex(parser["Envelope"]["Key"])
        iv = bytes.fromhex(parser["Envelope"]["IV"])
    except (KeyError, ValueError) as error:
        raise EnvelopeError(f"{path}: [Envelope] Key and IV must be 16 hexadecimal digits") from error
    if len(key) != BLOCK or len(iv) != BLOCK:
        raise EnvelopeError(f"{path}: [Envelope] Key and IV must be 16 hexadecimal digits")
    return EnvelopeKey(key, iv)


def _cipher(key: EnvelopeKey) -> Cipher:
    # Three equal DES keys make triple DES single DES (encrypt, decrypt, encrypt).
    return Cipher(TripleDES(key.key * 3), modes.CBC(key.iv))


def encrypt_bytes(plain: bytes, key: EnvelopeKey) -> bytes:
    """DES-CBC of plain padded PKCS #5 style: 1 to 8 bytes, each holding the count."""
    pad = BLOCK - len(plain) % BLOCK
    encryptor = _cipher(key).encryptor()
    return encryptor.update(plain + bytes([pad]) * pad) + encryptor.finalize()


def decrypt_bytes(cipher: bytes, key: EnvelopeKey) -> bytes:
    if not cipher or len(cipher) % BLOCK:
        raise EnvelopeError("the ciphertext is not whole DES blocks")
    decryptor = _cipher(key).decryptor()
    plain = decryptor.update(cipher) + decryptor.finalize()
    pad = plain[-1]
    if not 1 <= pad <= BLOCK or plain[-pad:] != bytes([pad]) * pad:
        raise EnvelopeError("the padding is not valid")
    return plain[:-pad]


def check_value(data: str) -> str:
    return hashlib.md5(data.encode("ascii")).hexdigest()


def seal(text: str, key: EnvelopeKey) -> tuple[str, str]:
    """The "data" and "md5" parameters for a parameter text."""
    data = encrypt_bytes(text.encode("utf-8"), key).hex().upper()
    return data, check_value(data)


def open_envelope(data: str, md5: str, key: EnvelopeKey) -> str:
    """The parameter text inside; EnvelopeError when md5 does not check or data is not an
    envelope under this key."""
    if not data or any(c not in "0123456789ABCDEFabcdef" for c in data) or len(data) % 2:
        raise EnvelopeError("'data' is not hexadecimal text")
    if md5 != check_value(data):
        raise EnvelopeError("'md5' does not match 'data'")
    try:
        return decrypt_bytes(bytes.fromhex(data), key).decode("utf-8")
    except UnicodeDecodeError as error:
        raise EnvelopeError("the parameter text is not UTF-8") from error
