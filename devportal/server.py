"""HTTP core of the local portal: request and response values, the router, the request
handler (body reading, fault injection, sending, logging) and the server itself.

Routes are plain callables `Request -> Response` mounted under a path prefix, so a new
stand-in server (API, statistics, packages...) is one module with one handler and one
`Router.add` line in app.py. Everything a route does not have to care about, such as
keep-alive, HEAD, faults and the request log, happens here once.
"""

from __future__ import annotations

import ipaddress
import json
import re
import socket
import socketserver
import sys
import time
import traceback
from dataclasses import dataclass, field
from datetime import datetime, timezone
from email.message import Message
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Callable, Iterable, Iterator
from urllib.parse import parse_qs, unquote

from faults import Fault, FaultTable
from requestlog import LOGGED_HEADERS, RequestLog

# Uploads to the portal are small (statistics, crash reports); anything bigger is a bug
# in the client, and reading it would only tie up memory.
MAX_REQUEST_BODY = 64 * 1024 * 1024

# An idle keep-alive connection gives its thread back after this long.
IDLE_TIMEOUT_S = 120


@dataclass
class Request:
    method: str
    target: str                    # request target exactly as sent
    path: str                      # percent-decoded path without query
    query: dict[str, list[str]]    # decoded query parameters, blank values kept
    headers: Message
    body: bytes
    client: tuple[str, int]


@dataclass
class Response:
    status: int
    body: bytes = b""
    content_type: str = "text/plain; charset=utf-8"
    headers: dict[str, str | list[str]] = field(default_factory=dict)
    # A body sent as it is produced (large files, a slow drip, an answer cut short):
    # `length` is announced as Content-Length and `stream` yields the bytes. When the
    # stream ends before `length` bytes, the connection is closed, as when a server dies
    # in the middle of a body. `body` is ignored then.
    stream: Iterable[bytes | FileRegion] | None = None
    length: int = 0
    # How the body's end is told: "length" (Content-Length), "close" (no length, the
    # connection closes after the body) or "chunked" (the route yields the body already
    # chunk-coded; `length` counts the coded bytes). Faulty servers send all three.
    framing: str = "length"

    @classmethod
    def text(cls, text: str, status: int = 200) -> Response:
        return cls(status, text.encode("utf-8"))

    @classmethod
    def json(cls, value: Any, status: int = 200) -> Response:
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        return cls(status, body, "application/json; charset=utf-8")

    @classmethod
    def error(cls, status: int, message: str | None = None) -> Response:
        if message is None:
            message = f"{status} {_reason(status)}"
        return cls.text(message + "\n", status)


Handler = Callable[[Request], Response]


@dataclass(frozen=True)
class FileRegion:
    """A piece of a streamed body that lies in a file: sent with sendfile, so that big
    downloads never pass through Python."""
    path: Path
    offset: int
    count: int


_CORRUPT_PIECE = 64 * 1024
# A file body goes out in pieces of this size, each counted for the log once sent.
_SENDFILE_PIECE = 16 * 1024


def _corrupt(response: Response, offset: int) -> None:
    """Flips every bit of the body byte at `offset` (nothing when the body is shorter),
    which is what a client sees of a bad disk or a broken proxy: the right length, one
    wrong byte."""
    if response.stream is None:
        if offset < len(response.body):
            body = bytearray(response.body)
            body[offset] ^= 0xFF
            response.body = bytes(body)
        return

    def flipped(stream: Iterable[bytes | FileRegion]) -> Iterator[bytes]:
        at = 0
        for piece in stream:
            if isinstance(piece, FileRegion):
                with open(piece.path, "rb") as file:
                    file.seek(piece.offset)
                    left = piece.count
                    while left > 0:
                        data = file.read(min(left, _CORRUPT_PIECE))
                        if not data:
                            break
                        left -= len(data)
                        yield _flip_at(data, offset - at)
                        at += len(data)
            else:
                yield _flip_at(bytes(piece), offset - at)
                at += len(piece)

    response.stream = flipped(response.stream)


def _flip_at(data: bytes, index: int) -> bytes:
    if 0 <= index < len(data):
        changed = bytearray(data)
        changed[index] ^= 0xFF
        return bytes(changed)
    return data


def _reason(status: int) -> str:
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Status"


@dataclass(frozen=True)
class Route:
    prefix: str
    handler: Handler
    faultable: bool     # control routes must keep working while faults are pending


def cookie_names(headers: Message) -> list[str]:
    """The names of the cookies a request carries, sorted; never their values."""
    names: set[str] = set()
    for value in headers.get_all("Cookie") or []:
        for pair in value.split(";"):
            name = pair.split("=", 1)[0].strip()
            if name:
                names.add(name)
    return sorted(names)


class Router:
    """Maps a path to the route with the longest matching prefix. Prefixes match whole
    path segments: "/api" serves "/api" and "/api/x" but not "/apix"."""

    def __init__(self) -> None:
        self._routes: list[Route] = []

    def add(self, prefix: str, handler: Handler, *, faultable: bool = True) -> None:
        if not prefix.startswith("/"):
            raise ValueError(f"route prefix must start with '/': {prefix!r}")
        base = prefix.rstrip("/")
        if any(route.prefix.rstrip("/") == base for route in self._routes):
            raise ValueError(f"route prefix registered twice: {prefix!r}")
        self._routes.append(Route(prefix, handler, faultable))
        self._routes.sort(key=lambda route: len(route.prefix.rstrip("/")), reverse=True)

    def match(self, path: str) -> Route | None:
        for route in self._routes:
            base = route.prefix.rstrip("/")
            if path == base or path.startswith(base + "/"):
                return route
        return None


class RequestError(Exception):
    """The request cannot be read; `response` tells the client why."""

    def __init__(self, response: Response) -> None:
        super().__init__(response.body.decode("utf-8", "replace"))
        self.response = response


_HEX = re.compile(rb"[0-9A-Fa-f]{1,16}")
_DIGITS = re.compile(r"[0-9]{1,19}")

# Statuses that never carry a body (RFC 9110 6.4.1, 8.6).
_NO_BODY_STATUSES = {204, 304}


class PortalRequestHandler(BaseHTTPRequestHandler):
    server: PortalServer
    # HTTP/1.1 so that clients can keep connections open; every answer has a length.
    protocol_version = "HTTP/1.1"
    server_version = "devportal/1"
    sys_version = ""
    timeout = IDLE_TIMEOUT_S
    # Answers go out in two writes (see _send); with Nagle's algorithm the second would
    # wait for the client's delayed ACK, adding ~40 ms to every answer.
    disable_nagle_algorithm = True

    def _handle(self) -> None:
        started = time.monotonic()
        when = datetime.now(timezone.utc)
        target = self.path
        raw_path, _, query_text = target.partition("?")
        path = unquote(raw_path.partition("#")[0], errors="replace")
        query = parse_qs(query_text.partition("#")[0], keep_blank_values=True, errors="replace")

        fault: Fault | None = None
        try:
            body = self._read_body()
        except RequestError as error:
            # The rest of the body is still in the stream; the connection cannot be reused.
            self.close_connection = True
            response = error.response
        else:
            request = Request(self.command, target, path, query, self.headers, body,
                              (self.client_address[0], self.client_address[1]))
            route = self.server.router.match(path)
            if route is None or route.faultable:
                fault = self.server.faults.take(path)
            response = self._answer(route, request, fault)

        def record(sent: int) -> None:
            self.server.request_log.record({
                "time": when.isoformat(timespec="milliseconds").replace("+00:00", "Z"),
                "method": self.command,
                "target": target,
                "path": path,
                "query": query,
                "headers": {name: self.headers[name] for name in LOGGED_HEADERS if name in self.headers},
                "status": response.status,
                "bytes": sent,
                "client": {"host": self.client_address[0], "port": self.client_address[1]},
                "duration_ms": round((time.monotonic() - started) * 1000, 1),
                "fault": fault.describe() if fault is not None else None,
                "session": self.server.session_of(self.headers),
                "cookies": cookie_names(self.headers),
            })

        if fault is not None and fault.corrupt is not None:
            _corrupt(response, fault.corrupt)
        self._send(response, fault.truncate if fault is not None else None, record)

    def handle(self) -> None:
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client dropped the connection (a cancelled download): nobody to answer

    # Every method goes through the router; a route answers 405 for methods it lacks.
    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _handle

    def _answer(self, route: Route | None, request: Request, fault: Fault | None) -> Response:
        if fault is not None and fault.delay_ms:
            time.sleep(fault.delay_ms / 1000)
        if fault is not None and fault.replaces_response:
            status = fault.status if fault.status is not None else 200
            if fault.body is not None:
                return Response(status, fault.body.encode("utf-8"))
            return Response.error(status, f"{status} {_reason(status)} (injected fault)")
        if route is None:
            return Response.error(404)
        try:
            return route.handler(request)
        except Exception:
            # A broken route must not take the connection or the server with it.
            traceback.print_exc(file=sys.stderr)
            return Response.error(500)

    def _send(self, response: Response, truncate: int | None, record: Callable[[int], None]) -> None:
        """Sends the answer and calls `record` with the number of body bytes sent.

        The last byte of the answer is held back until `record` has written the log
        line, so a client that has its complete answer can rely on finding it in the
        log. With `truncate` the full Content-Length is announced but only that many
        body bytes follow before the connection is closed, which is what a client sees
        when a server dies in the middle of a body."""
        body = response.body
        has_body = response.status >= 200 and response.status not in _NO_BODY_STATUSES
        length = response.length if response.stream is not None else len(body)
        headers = [("Server", self.version_string()), ("Date", self.date_time_string())]
        if has_body:
            headers.append(("Content-Type", response.content_type))
            if response.framing == "length":
                headers.append(("Content-Length", str(length)))
            elif response.framing == "chunked":
                headers.append(("Transfer-Encoding", "chunked"))
        # A list value is one header line per item (several Set-Cookie lines).
        for name, value in response.headers.items():
            headers += [(name, item) for item in value] if isinstance(value, list) else [(name, value)]
        if truncate is not None or (has_body and response.framing == "close"):
            headers.append(("Connection", "close"))
            self.close_connection = True
        elif self.close_connection:
            headers.append(("Connection", "close"))
        if not has_body or self.command == "HEAD":
            body = b""
        elif truncate is not None:
            body = body[:truncate]

        lines = [f"{self.protocol_version} {response.status} {_reason(response.status)}"]
        lines += [f"{name}: {value}" for name, value in headers]
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if response.stream is not None and has_body and self.command != "HEAD":
            limit = length if truncate is None else min(truncate, length)
            self._send_stream(head, response.stream, limit, length, record)
            return
        data = head + body
        recorded = False
        try:
            self.wfile.write(data[:-1])
            record(len(body))
            recorded = True
            self.wfile.write(data[-1:])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            # The client went away; the log still records what it asked for.
            self.close_connection = True
            if not recorded:
                record(0)

    def _send_stream(self, head: bytes, stream: Iterable[bytes | FileRegion], limit: int, length: int,
                     record: Callable[[int], None]) -> None:
        """Sends the head and at most `limit` bytes of the stream. The last byte of a
        complete body is held back until the log line is written, as in _send; a body that
        ends short is logged before the connection closes, which is how the client learns
        of it."""
        self.wfile.write(head)
        sent = 0
        recorded = False
        try:
            for piece in stream:
                if isinstance(piece, FileRegion):
                    count = min(piece.count, limit - sent)

                    def advance(done: int) -> None:
                        nonlocal sent
                        sent += done

                    # Counted as it goes, so that a body cut short logs how far it got.
                    if sent + count == length and count > 0:
                        self._send_file(piece.path, piece.offset, count - 1, advance)
                        record(length)
                        recorded = True
                        self._send_file(piece.path, piece.offset + count - 1, 1, advance)
                    else:
                        self._send_file(piece.path, piece.offset, count, advance)
                else:
                    piece = memoryview(piece)[:limit - sent]
                    if sent + len(piece) == length and len(piece) > 0:
                        self.wfile.write(piece[:-1])
                        record(length)
                        recorded = True
                        self.wfile.write(piece[-1:])
                    else:
                        self.wfile.write(piece)
                    sent += len(piece)
                if sent >= limit:
                    break
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away (or cancelled); the log shows how far it got
        except OSError:
            traceback.print_exc(file=sys.stderr)  # the stream's source failed
        finally:
            close = getattr(stream, "close", None)
            if close is not None:
                close()
        if sent < length:
            self.close_connection = True
        if not recorded:
            record(sent)

    def _send_file(self, path: Path, offset: int, count: int, advance: Callable[[int], None]) -> None:
        """Sends count bytes of the file from offset in pieces, telling advance each piece."""
        done = 0
        with open(path, "rb") as file:
            while done < count:
                piece = self.connection.sendfile(file, offset + done, min(_SENDFILE_PIECE, count - done))
                if piece <= 0:
                    raise OSError(f"{path} ended before byte {offset + count}")
                done += piece
                advance(piece)

    def version_string(self) -> str:
        return self.server_version

    def _read_body(self) -> bytes:
        encoding = self.headers.get("Transfer-Encoding")
        if encoding is not None:
            if encoding.strip().lower() != "chunked":
                raise RequestError(Response.error(501, f"unsupported Transfer-Encoding: {encoding}"))
            return self._read_chunked()
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            return b""
        if not _DIGITS.fullmatch(length_text.strip()):
            raise RequestError(Response.error(400, f"bad Content-Length: {length_text!r}"))
        length = int(length_text)
        if length > MAX_REQUEST_BODY:
            raise RequestError(Response.error(413))
        body = self.rfile.read(length)
        if len(body) < length:
            raise RequestError(Response.error(400, "request body shorter than Content-Length"))
        return body

    def _read_chunked(self) -> bytes:
        parts: list[bytes] = []
        total = 0
        while True:
            line = self.rfile.readline(1024)
            size_text = line.split(b";", 1)[0].strip()
            if not line.endswith(b"\n") or not _HEX.fullmatch(size_text):
                raise RequestError(Response.error(400, "bad chunk size line"))
            size = int(size_text, 16)
            if size == 0:
                break
            total += size
            if total > MAX_REQUEST_BODY:
                raise RequestError(Response.error(413))
            chunk = self.rfile.read(size)
            if len(chunk) < size or self.rfile.readline(3) not in (b"\r\n", b"\n"):
                raise RequestError(Response.error(400, "bad chunk"))
            parts.append(chunk)
        while True:  # trailer fields, up to the blank line
            line = self.rfile.readline(8192)
            if line in (b"\r\n", b"\n", b""):
                return b"".join(parts)

    def log_request(self, code: int | str = "-", size: int | str = "-") -> None:
        """Silenced: the JSON request log replaces the usual stderr line. Errors from the
        base class (malformed requests) still reach stderr through log_message."""


class NotLoopbackError(ValueError):
    """The host to listen on is not (only) a loopback address."""


def resolve_loopback(host: str) -> tuple[socket.AddressFamily, str]:
    """Resolves `host` and returns the address to listen on. The portal answers anyone
    who can reach it (fault injection, logs), so it must never be reachable from another
    machine: every address the name resolves to has to be a loopback address."""
    try:
        infos = socket.getaddrinfo(host, None, type=socket.SOCK_STREAM)
    except (socket.gaierror, UnicodeError) as error:
        raise NotLoopbackError(f"cannot resolve host {host!r}: {error}") from None
    addresses = [(family, str(sockaddr[0])) for family, _, _, _, sockaddr in infos
                 if family in (socket.AF_INET, socket.AF_INET6)]
    if not addresses:
        raise NotLoopbackError(f"host {host!r} has no IPv4 or IPv6 address")
    outside = sorted({address for _, address in addresses
                      if not ipaddress.ip_address(address.split("%", 1)[0]).is_loopback})
    if outside:
        raise NotLoopbackError(
            f"refusing to listen on {host!r} ({', '.join(outside)}): only loopback addresses "
            "(127.0.0.0/8, ::1) are allowed")
    addresses.sort(key=lambda item: item[0] != socket.AF_INET)  # IPv4 first, as clients expect
    return addresses[0]


class PortalServer(ThreadingHTTPServer):
    # Request threads must not keep the process alive after a stop signal; a delayed
    # fault may be sleeping in one of them.
    daemon_threads = True

    def __init__(self, family: socket.AddressFamily, host: str, port: int, router: Router,
                 faults: FaultTable, request_log: RequestLog,
                 session_of: Callable[[Message], Any] = lambda headers: None) -> None:
        self.address_family = family
        # Whose session a request's cookies name, for the log (never the cookie itself).
        self.session_of = session_of
        self.router = router
        self.faults = faults
        self.request_log = request_log
        super().__init__((host, port), PortalRequestHandler)

    def server_bind(self) -> None:
        # HTTPServer.server_bind would look up the host's FQDN, which may wait on DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[0], self.server_address[1]

    @property
    def port(self) -> int:
        return int(self.server_address[1])

    @property
    def url(self) -> str:
        host = str(self.server_address[0])
        if self.address_family == socket.AF_INET6:
            host = f"[{host}]"
        return f"http://{host}:{self.port}/"
