"""Reader and writer of the client's quick-login group file "ZNGroup.bin".

The file is 8-bit text: 32 upper-case hexadecimal digits, the MD5 of the JSON text's
bytes followed directly by the per-user identifier ("guid" of Registry.ini), then the
JSON text encrypted as the request envelope is (DES-CBC, PKCS #5 padding, upper-case
hexadecimal; key and IV of deploy.ini [Envelope]).

The JSON text is compact and ASCII only (other characters as \\uxxxx escapes in lower-case
hexadecimal, surrogate pairs beyond the basic plane). Key order: "gc", then "gi0", "gi1"
...; in a group "gt", "gn", "gpw", "gun", "gui", "gupw", "ggn", "gsn", "gigi", "gwgi",
"ii0" ..., "ic"; in an entry "iun", "iui", "iupw", "iigi", "iwgi", "ign", "isn". Written
from that description, apart from the client's C++ code.

    python3 devportal/groupfile.py decode FILE --guid GUID [--key HEX --iv HEX]
    python3 devportal/groupfile.py encode JSONFILE OUT --guid GUID [--key HEX --iv HEX] [--raw]

decode prints the JSON text inside; encode writes a group file from a JSON text (the
groups as the file holds them). --raw keeps the JSON text's bytes as given (for example
raw UTF-8) instead of writing it again compactly in ASCII.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from envelope import EnvelopeError, EnvelopeKey, decrypt_bytes, encrypt_bytes, load_key  # noqa: E402

CHECK_DIGITS = 32
GROUP_KEYS = ("gt", "gn", "gpw", "gun", "gui", "gupw", "ggn", "gsn", "gigi", "gwgi")
ENTRY_KEYS = ("iun", "iui", "iupw", "iigi", "iwgi", "ign", "isn")


class GroupFileError(ValueError):
    """The file is refused; the message says why (never its content)."""


def check_value(text: bytes, guid: str) -> str:
    return hashlib.md5(text + guid.encode("utf-8")).hexdigest().upper()


def canonical(document: dict) -> bytes:
    """The JSON text in the file's key order, compact, ASCII only."""
    groups = []
    for i in range(int(document.get("gc", 0))):
        group = document[f"gi{i}"]
        ordered = {key: group.get(key, "" if key in ("gn", "gpw", "gun", "gupw", "ggn", "gsn") else 0)
                   for key in GROUP_KEYS}
        count = int(group.get("ic", 0))
        for j in range(count):
            entry = group[f"ii{j}"]
            ordered[f"ii{j}"] = {key: entry.get(key, "" if key in ("iun", "iupw", "ign", "isn") else 0)
                                 for key in ENTRY_KEYS}
        ordered["ic"] = count
        groups.append(ordered)
    root = {"gc": len(groups)}
    for i, group in enumerate(groups):
        root[f"gi{i}"] = group
    return json.dumps(root, ensure_ascii=True, separators=(",", ":")).encode("ascii")


def encode(text: bytes, guid: str, key: EnvelopeKey) -> bytes:
    """The file's bytes for a JSON text taken as it is."""
    return (check_value(text, guid) + encrypt_bytes(text, key).hex().upper()).encode("ascii")


def decode(data: bytes, guid: str, key: EnvelopeKey) -> bytes:
    """The JSON text inside a file; GroupFileError when the file does not check."""
    if len(data) <= CHECK_DIGITS:
        raise GroupFileError("the file is too short")
    try:
        check = data[:CHECK_DIGITS].decode("ascii")
        cipher = bytes.fromhex(data[CHECK_DIGITS:].decode("ascii"))
    except (UnicodeDecodeError, ValueError) as error:
        raise GroupFileError("the file is not hexadecimal text") from error
    try:
        text = decrypt_bytes(cipher, key)
    except EnvelopeError as error:
        raise GroupFileError(str(error)) from error
    if check.upper() != check_value(text, guid):
        raise GroupFileError("the check value does not match the identifier")
    return text


def read_groups(data: bytes, guid: str, key: EnvelopeKey) -> dict:
    try:
        return json.loads(decode(data, guid, key).decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise GroupFileError("the content is no JSON text") from error


def write_groups(document: dict, guid: str, key: EnvelopeKey) -> bytes:
    return encode(canonical(document), guid, key)


def _key_from(args: argparse.Namespace) -> EnvelopeKey:
    if args.key or args.iv:
        return EnvelopeKey(bytes.fromhex(args.key), bytes.fromhex(args.iv))
    return load_key()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Decode or encode ZNGroup.bin")
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("decode", "encode"):
        command = commands.add_parser(name)
        command.add_argument("source", type=Path)
        if name == "encode":
            command.add_argument("target", type=Path)
            command.add_argument("--raw", action="store_true")
        command.add_argument("--guid", required=True)
        command.add_argument("--key", default="")
        command.add_argument("--iv", default="")
    args = parser.parse_args(argv)
    key = _key_from(args)
    try:
        if args.command == "decode":
            sys.stdout.write(decode(args.source.read_bytes(), args.guid, key).decode("utf-8") + "\n")
            return 0
        source = args.source.read_bytes()
        data = encode(source, args.guid, key) if args.raw else write_groups(json.loads(source), args.guid, key)
        temp = args.target.with_name(args.target.name + ".tmp")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(temp, args.target)
        return 0
    except (GroupFileError, OSError, ValueError) as error:
        print(f"groupfile: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
