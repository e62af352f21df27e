"""The reference sync server's application: the store, the remote calls on
"/BVSYNC", uploads on "/UPLOAD" and file GETs, as a WSGI application.

HTTP itself (request heads, bodies, connections, timeouts) is the WSGI
server's business (server/sync_server.py runs this under gunicorn); this
module only sees a request's method, path, query, length and body stream.

Calls stream both ways: a remote call's XML is parsed as it arrives, and the
file of a FileToServer call is decoded from base64 in pieces straight into
the upload's temporary file; FileFromServer and file GETs send the file in
pieces. No call holds more than a few blocks of a file in memory.
"""
import base64
import binascii
import datetime
import errno
import hashlib
import os
import re
import stat
import tempfile
import threading
import time
import urllib.parse
import xml.parsers.expat
import xmlrpc.client

MODULE_PATH = "/BVSYNC"
BLOCK = 65536
TEMP_PREFIX = ".upload-"
# A remote call carries a file of up to 64 MiB as base64 (4 bytes for 3, in
# lines of 76 characters as most encoders write it), plus its envelope.
MAX_CALL = (64 << 20) * 4 // 3 * 77 // 76 + (1 << 20)
# An upload is at most what the transfer client can announce.
MAX_UPLOAD = 0xFFFFFFFF
# Longest text value a remote call may carry besides its file (names, herd
# codes): the file system takes far less, and this bounds a call's memory.
MAX_TEXT = 1 << 16
DIGITS = re.compile(r"[0-9]{1,19}\Z", re.ASCII)
# Characters XML 1.0 cannot carry: a name holding one could never be listed.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")
BLANKS = re.compile(rb"[ \t\r\n]+")
# Bytes of file per piece of a streamed base64 answer: whole lines of 57.
ANSWER_PIECE = 57 * 1024

_current = threading.local()


def note_request(request):
    """Called by the WSGI server's thread for each request before the
    application runs; close_connection() marks that request."""
    _current.request = request


def close_connection():
    """The connection ends after this answer: the application refused a
    request without reading its whole body, so what follows on the
    connection is not a request."""
    request = getattr(_current, "request", None)
    if request is not None:
        request.must_close = True


class I8(int):
    """An integer sent as <i8>: Python's marshaller writes only 32-bit <int>."""


def _dump_i8(marshaller, value, write):
    write("<value><i8>%d</i8></value>" % int(value))


xmlrpc.client.Marshaller.dispatch[I8] = _dump_i8


class Refused(Exception):
    """A herd, client or file name that is not acceptable."""


class Store:
    def __init__(self, root):
        self.root = os.path.realpath(root)

    def remove_stale_temporaries(self, age):
        """Removes what uploads cut off by a crash left behind: temporaries
        untouched for `age` seconds. Younger ones may belong to an upload
        that another server process sharing the store is receiving."""
        removed = 0
        limit = time.time() - age
        for folder, _, names in os.walk(self.root):
            for name in names:
                if name.startswith(TEMP_PREFIX):
                    full = os.path.join(folder, name)
                    try:
                        if os.lstat(full).st_mtime < limit:
                            os.unlink(full)
                            removed += 1
                    except OSError:
                        pass
        return removed

    def folder(self, herdcode, clientid):
        """The real path of a herd's and client's folder, which must be
        inside the root (a herd folder that is a link elsewhere is not)."""
        for value in (herdcode, clientid):
            if (not isinstance(value, str) or value in ("", ".", "..") or "/" in value
                    or "\\" in value or "\0" in value or NOT_XML.search(value)):
                raise Refused("bad herd code or client id: %r" % (value,))
        base = os.path.realpath(os.path.join(self.root, herdcode, clientid))
        if os.path.commonpath([self.root, base]) != self.root or base == self.root:
            raise Refused("herd folder outside the root: %r" % (herdcode,))
        return base

    def path(self, herdcode, clientid, name):
        """The real path of a file, which must stay inside its folder."""
        base = self.folder(herdcode, clientid)
        if not isinstance(name, str) or "\0" in name or "\\" in name or NOT_XML.search(name):
            raise Refused("bad file name: %r" % (name,))
        name = name.lstrip("/")
        if any(part.startswith(TEMP_PREFIX) for part in name.split("/")):
            raise Refused("reserved file name: %r" % (name,))
        full = os.path.realpath(os.path.join(base, name))
        if os.path.commonpath([base, full]) != base or full == base:
            raise Refused("file name outside the folder: %r" % (name,))
        return full

    def receive(self, full):
        """A new file's temporary beside its destination (a checked path):
        an Upload to write into and commit."""
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if os.path.isdir(full):
            raise IsADirectoryError(errno.EISDIR, "a folder has this name", full)
        return Upload(full)

    def write(self, herdcode, clientid, name, chunks):
        """Stores the chunks as the file (replaced whole); returns its size."""
        upload = self.receive(self.path(herdcode, clientid, name))
        try:
            for chunk in chunks:
                upload.write(chunk)
            return upload.commit()
        finally:
            upload.discard()

    def files(self, herdcode, clientid):
        base = self.folder(herdcode, clientid)
        found = []
        for folder, dirs, names in os.walk(base):
            dirs.sort()
            for name in sorted(names):
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, base).replace(os.sep, "/")
                # Temporaries and names put there by other means that XML
                # cannot carry are not the client's files.
                if name.startswith(TEMP_PREFIX) or NOT_XML.search(rel):
                    continue
                found.append((rel, os.path.getmtime(full)))
        return found


class Upload:
    """A file being received: a temporary in its destination's folder that
    replaces the destination whole on commit, or goes."""

    def __init__(self, full):
        self.full = full
        fd, self.temp = tempfile.mkstemp(dir=os.path.dirname(full), prefix=TEMP_PREFIX)
        self.out = os.fdopen(fd, "wb")
        self.size = 0

    def write(self, data):
        self.out.write(data)
        self.size += len(data)

    def commit(self):
        self.out.close()
        os.replace(self.temp, self.full)
        self.temp = None
        return self.size

    def discard(self):
        if self.temp is not None:
            self.out.close()
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None


class Base64Sink:
    """Strict base64 decoded in pieces: blanks between groups are allowed,
    padding only at the very end, anything else is an error. The bytes go
    to `out` (an Upload) or, without one, are only checked."""

    def __init__(self, out=None):
        self.out = out
        self.pending = b""
        self.ended = False
        self.failed = None  # an OSError from writing, answered as a failed store

    def feed(self, text):
        try:
            data = BLANKS.sub(b"", text.encode("ascii"))
        except UnicodeEncodeError:
            raise ValueError("not base64")
        if not data:
            return
        if self.ended:
            raise ValueError("not base64")
        data = self.pending + data
        whole = len(data) // 4 * 4
        self.pending = data[whole:]
        if whole:
            self._decode(data[:whole])

    def _decode(self, groups):
        try:
            decoded = base64.b64decode(groups, validate=True)
        except (binascii.Error, ValueError):
            raise ValueError("not base64")
        if groups.endswith(b"="):
            self.ended = True
        if self.out is not None and self.failed is None:
            try:
                self.out.write(decoded)
            except OSError as e:
                self.failed = e

    def finish(self):
        if self.pending:
            raise ValueError("not base64")


class Received:
    """A base64 parameter that went to a file or was only checked."""

    def __init__(self, sink):
        self.sink = sink


class CallReader:
    """An XML-RPC call parsed as it arrives. Values are kept as Python
    values, except base64: the FileToServer file goes, decoded, into the
    upload that `receiver(method, params)` opens for it, any other only
    checked. Errors (bad XML, bad values, a text too long) raise ValueError
    from feed() or close()."""

    SCALARS = {"string", "int", "i4", "i8", "boolean", "double", "dateTime.iso8601", "base64", "nil"}

    def __init__(self, receiver):
        self.receiver = receiver
        self.parser = xml.parsers.expat.ParserCreate()
        # Text in large pieces, not one call per line of base64.
        self.parser.buffer_text = True
        self.parser.buffer_size = BLOCK
        self.parser.StartElementHandler = self._start
        self.parser.EndElementHandler = self._end
        self.parser.CharacterDataHandler = self._text
        # No document types: no entities of the sender's making.
        self.parser.StartDoctypeDeclHandler = self._doctype
        self.parser.EntityDeclHandler = self._doctype
        self.method = None
        self.params = []
        self.path = []          # open element names
        self.text = []          # the open element's text pieces
        self.text_size = 0
        self.containers = []    # open arrays (lists) and structs ([dict, member name])
        self.typed = []         # for each open value: whether it has a type element
        self.sink = None

    def _doctype(self, *args):
        raise ValueError("document types are not accepted")

    def feed(self, data, final=False):
        try:
            self.parser.Parse(data, final)
        except xml.parsers.expat.ExpatError as e:
            raise ValueError("not XML: %s" % e)
        except (IndexError, KeyError, TypeError):
            # Elements where XML-RPC has none (a <name> outside a member).
            raise ValueError("not XML-RPC")

    def close(self):
        self.feed(b"", True)
        if self.method is None:
            raise ValueError("no method name")
        return self.method, self.params

    def _start(self, name, attrs):
        parent = self.path[-1] if self.path else None
        self.path.append(name)
        self.text, self.text_size = [], 0
        if name == "value":
            self.typed.append(False)
        elif parent == "value":
            if self.typed[-1]:
                raise ValueError("a value of two types")
            self.typed[-1] = True
            if name == "array":
                self.containers.append([])
            elif name == "struct":
                self.containers.append([{}, None])
            elif name == "base64":
                out = None
                if not self.containers:
                    out = self.receiver(self.method, self.params)
                self.sink = Base64Sink(out)
            elif name not in self.SCALARS:
                raise ValueError("unknown type %s" % name)

    def _text(self, data):
        if self.sink is not None:
            self.sink.feed(data)
            return
        self.text_size += len(data)
        if self.text_size > MAX_TEXT:
            raise ValueError("a value longer than %d characters" % MAX_TEXT)
        self.text.append(data)

    def _end(self, name):
        self.path.pop()
        text = "".join(self.text)
        self.text, self.text_size = [], 0
        parent = self.path[-1] if self.path else None
        if name == "methodName":
            self.method = text
        elif name == "name" and parent == "member":
            self.containers[-1][1] = text
        elif name == "value":
            if not self.typed.pop():
                self._put(text)
        elif parent == "value":
            self._put(self._scalar(name, text))

    def _scalar(self, name, text):
        if name == "array":
            return self.containers.pop()
        if name == "struct":
            return self.containers.pop()[0]
        if name == "base64":
            sink, self.sink = self.sink, None
            sink.finish()
            return Received(sink)
        try:
            if name == "string":
                return text
            if name in ("int", "i4", "i8"):
                return int(text.strip())
            if name == "boolean":
                return {"0": False, "1": True}[text.strip()]
            if name == "double":
                return float(text.strip())
            if name == "dateTime.iso8601":
                return xmlrpc.client.DateTime(text.strip())
            return None
        except (KeyError, ValueError):
            raise ValueError("bad %s value" % name)

    def _put(self, value):
        if not self.containers:
            self.params.append(value)
        elif isinstance(self.containers[-1], list):
            self.containers[-1].append(value)
        else:
            struct, member = self.containers[-1]
            struct[member] = value


def _file_answer_length(size):
    """Bytes of base64.encodebytes() of `size` bytes sent in ANSWER_PIECE
    pieces (76-character lines, each with its line break)."""
    whole, rest = divmod(size, ANSWER_PIECE)
    length = whole * (ANSWER_PIECE * 4 // 3 + ANSWER_PIECE // 57)
    if rest:
        chars = (rest + 2) // 3 * 4
        length += chars + (chars + 75) // 76
    return length


ANSWER_HEAD = b"<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><base64>\n"
ANSWER_TAIL = b"</base64></value>\n</param>\n</params>\n</methodResponse>\n"


class SyncApp:
    """The WSGI application."""

    def __init__(self, root, max_call=MAX_CALL, max_upload=MAX_UPLOAD):
        self.store = Store(root)
        self.max_call = max_call
        self.max_upload = max_upload

    # -- answers -----------------------------------------------------------

    @staticmethod
    def _answer(start, status, text="", close=False):
        if close:
            close_connection()
        body = (text + "\n").encode() if text else b""
        start("%d %s" % (status, _REASONS.get(status, "")),
              [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", str(len(body)))])
        return [body]

    @staticmethod
    def _xml(start, body):
        start("200 OK", [("Content-Type", "text/xml"), ("Content-Length", str(len(body)))])
        return [body]

    def _fault(self, start, code, text):
        return self._xml(start, xmlrpc.client.dumps(xmlrpc.client.Fault(code, text),
                                                    methodresponse=True).encode())

    def _length(self, environ, start, limit):
        """(length, None), or (None, the refusal's body) once a refusal has
        been answered: one Content-Length of plain digits within the limit,
        and no transfer coding."""
        value = environ.get("CONTENT_LENGTH", "")
        if not DIGITS.match(value.strip()) or environ.get("HTTP_TRANSFER_ENCODING") is not None:
            return None, self._answer(start, 411, "a Content-Length of plain digits is needed", close=True)
        length = int(value.strip())
        if length > limit:
            return None, self._answer(start, 413, "the body is larger than %d bytes" % limit, close=True)
        return length, None

    @staticmethod
    def _pieces(environ, length):
        """The body in pieces of at most BLOCK bytes; ConnectionError when it
        ends short."""
        stream = environ["wsgi.input"]
        remaining = length
        while remaining:
            try:
                chunk = stream.read(min(BLOCK, remaining))
            except OSError as e:
                raise ConnectionError("body cut short: %s" % e)
            if not chunk:
                raise ConnectionError("body cut short")
            remaining -= len(chunk)
            yield chunk

    # -- dispatch ----------------------------------------------------------

    def __call__(self, environ, start):
        method = environ["REQUEST_METHOD"]
        try:
            path = environ.get("PATH_INFO", "").encode("latin-1").decode("utf-8")
        except (UnicodeEncodeError, UnicodeDecodeError):
            path = None
        if method in ("GET", "HEAD"):
            return self.get(environ, start, path, method == "HEAD")
        if method == "POST":
            if path != MODULE_PATH:
                return self._answer(start, 404, "remote calls go to " + MODULE_PATH, close=True)
            return self.call(environ, start)
        if method == "PUT":
            return self.put(environ, start, path)
        return self._answer(start, 405, "GET, HEAD, POST and PUT only", close=True)

    @staticmethod
    def _query(environ):
        text = environ.get("QUERY_STRING", "")
        try:
            return dict(urllib.parse.parse_qsl(text, keep_blank_values=True,
                                               strict_parsing=bool(text), errors="strict"))
        except (ValueError, UnicodeDecodeError):
            return None

    # -- file GETs ---------------------------------------------------------

    def get(self, environ, start, path, head):
        # A GET or HEAD carries no body. One that says it does may be
        # smuggling a second request in it: refused, and the connection ends
        # there (the WSGI server never reads such a body as a request).
        if environ.get("HTTP_TRANSFER_ENCODING") is not None or environ.get("CONTENT_LENGTH", "").strip("0 "):
            return self._answer(start, 400, "a GET carries no body", close=True)
        if path is None:
            return self._answer(start, 400, "bad escaping")
        query = self._query(environ)
        if query is None or "herdcode" not in query or "clientid" not in query:
            return self._answer(start, 400, "herdcode and clientid are needed")
        try:
            full = self.store.path(query["herdcode"], query["clientid"], path)
        except Refused as e:
            return self._answer(start, 403, str(e))
        try:
            f = open(full, "rb")
        except OSError:
            return self._answer(start, 404, "no such file")
        try:
            info = os.fstat(f.fileno())
            if not stat.S_ISREG(info.st_mode):
                f.close()
                return self._answer(start, 404, "no such file")
            # The file is opened once: what is hashed is what is sent, even
            # when an upload replaces it meanwhile.
            digest = hashlib.sha256()
            while True:
                chunk = f.read(BLOCK)
                if not chunk:
                    break
                digest.update(chunk)
            f.seek(0)
        except OSError:
            f.close()
            return self._answer(start, 500, "the file could not be read", close=True)
        start("200 OK", [("Content-Type", "application/octet-stream"),
                         ("Content-Length", str(info.st_size)),
                         ("Repr-Digest", "sha-256=:%s:" % base64.b64encode(digest.digest()).decode())])
        if head or not info.st_size:
            f.close()
            return [b""]
        wrapper = environ.get("wsgi.file_wrapper")
        if wrapper is not None:
            return wrapper(f, BLOCK)
        return _FilePieces(f)

    # -- uploads -----------------------------------------------------------

    def put(self, environ, start, path):
        if path != "/UPLOAD":
            return self._answer(start, 404, "only /UPLOAD takes files", close=True)
        query = self._query(environ)
        if query is None or not all(k in query for k in ("file", "herdcode", "clientid")):
            return self._answer(start, 400, "file, herdcode and clientid are needed", close=True)
        length, refusal = self._length(environ, start, self.max_upload)
        if refusal is not None:
            return refusal
        pieces = self._pieces(environ, length)
        try:
            size = self.store.write(query["herdcode"], query["clientid"], query["file"], pieces)
        except Refused as e:
            return self._answer(start, 403, str(e), close=True)
        except ConnectionError:
            return self._answer(start, 400, "the body was cut short", close=True)
        except OSError as e:
            # A name the file system cannot take: too long, a folder, below a
            # file, or a path too deep.
            if e.errno in (errno.ENAMETOOLONG, errno.ELOOP):
                return self._answer(start, 400, "name too long", close=True)
            if e.errno in (errno.EISDIR, errno.ENOTDIR, errno.EEXIST):
                return self._answer(start, 409, "the name is taken by a folder or a file", close=True)
            return self._answer(start, 500, "the file could not be stored", close=True)
        return self._answer(start, 200, "stored %d bytes" % size)

    # -- remote calls ------------------------------------------------------

    def call(self, environ, start):
        length, refusal = self._length(environ, start, self.max_call)
        if refusal is not None:
            return refusal
        state = {"upload": None, "refused": None, "failed": None}

        def receiver(method, params):
            # The file of FileToServer(herdcode, clientid, filename, data)
            # goes straight into the upload's temporary file.
            if method != "FileToServer" or len(params) != 3 or not all(isinstance(p, str) for p in params):
                return None
            try:
                full = self.store.path(*params)
            except Refused as e:
                state["refused"] = str(e)
                return None
            try:
                state["upload"] = self.store.receive(full)
            except OSError as e:
                state["failed"] = e
                return None
            return state["upload"]

        reader = CallReader(receiver)
        try:
            for piece in self._pieces(environ, length):
                reader.feed(piece)
            method, params = reader.close()
            return self._dispatch(start, method, params, state)
        except ValueError as e:
            close_connection()
            return self._fault(start, 1, "bad call: %s" % e)
        except ConnectionError:
            return self._answer(start, 400, "the body was cut short", close=True)
        finally:
            if state["upload"] is not None:
                state["upload"].discard()

    def _dispatch(self, start, method, params, state):
        functions = {"Hello": (1, self.hello), "GetFiles": (2, self.get_files),
                     "FileToServer": (4, None), "FileFromServer": (3, self.file_from_server)}
        if method not in functions:
            return self._fault(start, 1, 'method "%s" is not supported' % method)
        count, function = functions[method]
        if len(params) != count:
            return self._fault(start, 2, "%s takes %d parameters" % (method, count))
        if method == "FileToServer":
            return self.file_to_server(start, params, state)
        strings = [p for p in params if isinstance(p, str)]
        if len(strings) != count:
            return self._fault(start, 2, "a parameter is not a string")
        try:
            return function(start, *params)
        except Refused as e:
            return self._fault(start, 3, str(e))

    def _value(self, start, value):
        return self._xml(start, xmlrpc.client.dumps((value,), methodresponse=True,
                                                    allow_none=False).encode())

    def hello(self, start, name):
        return self._value(start, "Hello, %s" % name)

    def get_files(self, start, herdcode, clientid):
        files = self.store.files(herdcode, clientid)
        return self._value(start, [{"filename": name,
                                    "filedate": datetime.datetime.fromtimestamp(int(mtime))}
                                   for name, mtime in files])

    def file_to_server(self, start, params, state):
        if not all(isinstance(p, str) for p in params[:3]):
            return self._fault(start, 2, "a parameter is not a string")
        if state["refused"] is not None:
            return self._fault(start, 3, state["refused"])
        if not isinstance(params[3], Received):
            return self._fault(start, 2, "data is not base64")
        upload = state["upload"]
        if upload is None or params[3].sink.failed is not None:
            return self._value(start, {"success": False, "filesize": I8(0)})
        try:
            size = upload.commit()
        except OSError:
            return self._value(start, {"success": False, "filesize": I8(0)})
        return self._value(start, {"success": True, "filesize": I8(size)})

    def file_from_server(self, start, herdcode, clientid, filename):
        full = self.store.path(herdcode, clientid, filename)
        try:
            f = open(full, "rb")
            size = os.fstat(f.fileno()).st_size
        except OSError:
            return self._fault(start, 4, "no such file: %s" % filename)
        start("200 OK", [("Content-Type", "text/xml"),
                         ("Content-Length", str(len(ANSWER_HEAD) + _file_answer_length(size) + len(ANSWER_TAIL)))])
        return _Base64Answer(f, size)


class _FilePieces:
    """A file sent in blocks, closed at the end."""

    def __init__(self, f):
        self.f = f

    def __iter__(self):
        while True:
            chunk = self.f.read(BLOCK)
            if not chunk:
                return
            yield chunk

    def close(self):
        self.f.close()


class _Base64Answer:
    """FileFromServer's answer: the envelope around the file in base64,
    encoded a piece at a time. A file that shrank since its size was
    announced ends the connection short rather than sending other bytes."""

    def __init__(self, f, size):
        self.f, self.size = f, size

    def __iter__(self):
        yield ANSWER_HEAD
        remaining = self.size
        while remaining:
            chunk = self.f.read(min(ANSWER_PIECE, remaining))
            if not chunk:
                raise IOError("the file shrank while it was sent")
            remaining -= len(chunk)
            yield base64.encodebytes(chunk)
        yield ANSWER_TAIL

    def close(self):
        self.f.close()


_REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
            409: "Conflict", 411: "Length Required", 413: "Payload Too Large", 500: "Internal Server Error"}
