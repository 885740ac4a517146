#!/usr/bin/env python3
"""Writes the ZIP archives of the ZIP reader tests (ZipFileTest.cpp).

Usage: make_zip_fixtures.py OUTDIR

The archives come from Python's zipfile, a writer independent of ours (one from Info-ZIP's
zip, which can force the ZIP64 form on a small archive); the faulty ones
are sound archives with one field patched at the place the ZIP format (PKWARE's APPNOTE)
gives for it. Each entry's content is also written as a plain file under
OUTDIR/payload/<entry name>, so that the tests compare what they extract with the bytes
zipfile was given.
"""

import io
import pathlib
import shutil
import struct
import subprocess
import sys
import zipfile

END_SIG = b"PK\x05\x06"
CENTRAL_SIG = b"PK\x01\x02"


def text_payload(lines):
    """Compressible, not repetitive: a deflater has real work to do on it."""
    return "".join(f"{i:06d} {(i * 7919) % 104729:x} skin picture row\n" for i in range(lines)).encode()


README = b"Stored entry of the ZIP reader test.\n"
BUTTON = text_payload(6000)  # about 190 KB
UNICODE_NAME = "Zenla\u6e38\u620f.txt"
UNICODE_TEXT = "\u6e38\u620f\u76d2\n".encode()
BOMB_SIZE = 64 * 1024 * 1024 + 1


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so that it writes data descriptors."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def package(path):
    with zipfile.ZipFile(path, "w") as z:
        z.comment = b"Zenla skin package"
        z.writestr(zipfile.ZipInfo("Pictures/"), b"")
        z.writestr("Pictures/Button.png", BUTTON, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("Readme.txt", README, compress_type=zipfile.ZIP_STORED)
        z.writestr("Empty.txt", b"", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(UNICODE_NAME, UNICODE_TEXT, compress_type=zipfile.ZIP_DEFLATED)


def with_descriptors(path):
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w") as z:
        z.writestr("Pictures/Button.png", BUTTON, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("Readme.txt", README, compress_type=zipfile.ZIP_STORED)
    data = bytes(stream.data)
    assert all(i.flag_bits & 0x08 for i in zipfile.ZipFile(io.BytesIO(data)).infolist())
    path.write_bytes(data)


def end_record(data):
    return data.rindex(END_SIG)


def central_header(data, name):
    """Offset of the central directory header of the entry called name."""
    end = end_record(data)
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    at = offset
    for _ in range(count):
        assert data[at : at + 4] == CENTRAL_SIG
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        if data[at + 46 : at + 46 + name_len].decode() == name:
            return at
        at += 46 + name_len + extra_len + comment_len
    raise KeyError(name)


def local_header(data, name):
    return struct.unpack_from("<I", data, central_header(data, name) + 42)[0]


def entry_data(data, name):
    """Offset of the entry's data, behind its local header."""
    at = local_header(data, name)
    name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
    return at + 30 + name_len + extra_len


def patched(source, out, patches):
    """Copies source to out with each (offset function, struct format, value) applied."""
    data = bytearray(source.read_bytes())
    for where, fmt, value in patches:
        struct.pack_into(fmt, data, where(data), value)
    out.write_bytes(bytes(data))


def central(name, field):
    return lambda data: central_header(data, name) + field


def local(name, field):
    return lambda data: local_header(data, name) + field


def end(field):
    return lambda data: end_record(data) + field


# Field offsets in the central directory header, the local header and the end record.
C_FLAGS, C_METHOD, C_CRC, C_CSIZE, C_SIZE, C_LOCAL_OFFSET = 8, 10, 16, 20, 24, 42
L_SIGNATURE, L_FLAGS = 0, 6
E_ENTRIES_HERE, E_ENTRIES, E_DIR_SIZE, E_DIR_OFFSET = 8, 10, 12, 16


def main(out):
    if out.exists():
        shutil.rmtree(out)
    payload = out / "payload"
    (payload / "Pictures").mkdir(parents=True)
    (payload / "Pictures" / "Button.png").write_bytes(BUTTON)
    (payload / "Readme.txt").write_bytes(README)
    (payload / "Empty.txt").write_bytes(b"")
    (payload / UNICODE_NAME).write_bytes(UNICODE_TEXT)

    pkg = out / "package.zip"
    package(pkg)
    with_descriptors(out / "descriptor.zip")
    with zipfile.ZipFile(out / "small.zip", "w") as z:
        z.comment = b"every byte of it gets damaged"
        z.writestr("Pictures/Small.png", text_payload(60), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("Readme.txt", README, compress_type=zipfile.ZIP_STORED)
    with zipfile.ZipFile(out / "bzip2.zip", "w") as z:
        z.writestr("Readme.txt", README, compress_type=zipfile.ZIP_BZIP2)
    with zipfile.ZipFile(out / "bomb.zip", "w") as z:
        z.writestr("Bomb.bin", bytes(BOMB_SIZE), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    with zipfile.ZipFile(out / "empty.zip", "w"):
        pass
    for count in (10000, 10001):
        with zipfile.ZipFile(out / f"entries-{count}.zip", "w") as z:
            for i in range(count):
                z.writestr(f"{i}", b"")
    # A real ZIP64 archive (end records and entry fields), from Info-ZIP's zip, as Python's
    # zipfile writes one only past 65 535 entries or 4 GiB.
    subprocess.run(["zip", "-q", "-X", "-fz", str(out / "zip64-real.zip"), "Readme.txt"], cwd=payload, check=True)
    (out / "not-a-zip.zip").write_bytes(b"SkinResDef.xml is not in here\n" * 10)
    data = pkg.read_bytes()
    (out / "cut.zip").write_bytes(data[: end_record(data) - 10])

    size = len(BUTTON)
    bomb = out / "bomb.zip"
    for name, source, patches in [
        ("crc.zip", pkg, [(central("Readme.txt", C_CRC), "<I", 0x12345678)]),
        ("crc-data.zip", pkg, [(lambda d: entry_data(d, "Readme.txt"), "<B", ord("X"))]),
        ("longer.zip", pkg, [(central("Pictures/Button.png", C_SIZE), "<I", size - 1)]),
        ("shorter.zip", pkg, [(central("Pictures/Button.png", C_SIZE), "<I", size + 1)]),
        ("stored-size.zip", pkg, [(central("Readme.txt", C_SIZE), "<I", len(README) - 1)]),
        ("bomb-declared-small.zip", bomb, [(central("Bomb.bin", C_SIZE), "<I", 1024)]),
        ("encrypted.zip", pkg, [(central("Readme.txt", C_FLAGS), "<H", 0x0001), (local("Readme.txt", L_FLAGS), "<H", 0x0001)]),
        ("method.zip", pkg, [(central("Readme.txt", C_METHOD), "<H", 99)]),
        ("zip64-entry.zip", pkg, [(central("Readme.txt", C_CSIZE), "<I", 0xFFFFFFFF)]),
        ("zip64-archive.zip", pkg, [(end(E_DIR_OFFSET), "<I", 0xFFFFFFFF)]),
        ("split.zip", pkg, [(end(E_ENTRIES_HERE), "<H", 1)]),
        ("truncated-dir.zip", pkg, [(end(E_ENTRIES_HERE), "<H", 6), (end(E_ENTRIES), "<H", 6)]),
        ("dir-past-end.zip", pkg, [(end(E_DIR_SIZE), "<I", len(data))]),
        ("offset-past-end.zip", pkg, [(central("Readme.txt", C_LOCAL_OFFSET), "<I", len(data) + 100)]),
        ("data-past-end.zip", pkg, [(central("Readme.txt", C_CSIZE), "<I", len(data))]),
        ("local-signature.zip", pkg, [(local("Readme.txt", L_SIGNATURE), "<I", 0)]),
    ]:
        patched(source, out / name, patches)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
