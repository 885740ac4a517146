#!/usr/bin/python3
"""Local stand-in for the operator's servers, for development and tests.

Listens on loopback only, prints one line "devportal: listening on <url>" when ready
and runs until SIGTERM or SIGINT. See README.md for the control endpoint.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import tempfile
import threading
from pathlib import Path
from types import FrameType

from app import build_portal
from server import NotLoopbackError, resolve_loopback

DEFAULT_STATIC = Path(__file__).resolve().parent / "static"


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="devportal", description="Local portal server for development and tests.")
    parser.add_argument("--host", default="127.0.0.1",
                        help="loopback address or name to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=_port, default=0, help="TCP port; 0 picks a free one (default)")
    parser.add_argument("--port-file", type=Path, help="also write the port number to this file")
    parser.add_argument("--static", type=Path, default=DEFAULT_STATIC,
                        help="folder of portal pages (default: static/ beside this program)")
    parser.add_argument("--log", type=Path, help="append the request log (JSON lines) to this file")
    parser.add_argument("--files", type=Path,
                        help="folder of downloadable files, served under /files/ with byte ranges")
    return parser.parse_args(argv)


def _port(text: str) -> int:
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"port out of range 0..65535: {port}")
    return port


def write_port_file(path: Path, port: int) -> None:
    """Writes the port through a temporary file and a rename, so a reader polling for
    the file never sees it empty or half written."""
    directory = path.parent if str(path.parent) else Path(".")
    fd, temp = tempfile.mkstemp(prefix=f".{path.name}.", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="ascii") as file:
            file.write(f"{port}\n")
        os.replace(temp, path)
    except BaseException:
        Path(temp).unlink(missing_ok=True)
        raise


def fail(message: str, code: int) -> int:
    print(f"devportal: error: {message}", file=sys.stderr, flush=True)
    return code


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        family, address = resolve_loopback(args.host)
    except NotLoopbackError as error:
        return fail(str(error), 2)
    if not args.static.is_dir():
        return fail(f"static folder not found: {args.static}", 2)
    if args.files is not None and not args.files.is_dir():
        return fail(f"files folder not found: {args.files}", 2)

    stop = threading.Event()

    def on_signal(signum: int, frame: FrameType | None) -> None:
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    try:
        server = build_portal(family, address, args.port, args.static, args.log, args.files)
    except OSError as error:
        return fail(f"cannot start on {address} port {args.port}: {error}", 1)

    try:
        if args.port_file is not None:
            try:
                write_port_file(args.port_file, server.port)
            except OSError as error:
                return fail(f"cannot write port file {args.port_file}: {error}", 1)
        # A short poll interval lets a stop signal end the server within 50 ms.
        serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                   name="devportal-serve", daemon=True)
        serving.start()
        try:
            print(f"devportal: listening on {server.url}", flush=True)
        except BrokenPipeError:
            pass  # nobody reads our output; the port file still tells where we are
        # The main thread only waits, so the signal handler runs promptly.
        stop.wait()
        server.shutdown()
        serving.join()
        return 0
    finally:
        server.server_close()
        server.request_log.close()


if __name__ == "__main__":
    sys.exit(main())
