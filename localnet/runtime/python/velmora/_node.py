"""JSON-RPC 2.0 client of the development stand-in runtime (not cryptography).

Talks to the node named by the request's "rpc_url" over HTTP or HTTPS (the
peer is verified for HTTPS). User information in the URL becomes a Basic
authorisation header and never appears in an error text. No proxy is used:
the node is reached directly.
"""

from velmora._errors import RuntimeFailure

TIMEOUT_SECONDS = 30


class NodeUnreachable(RuntimeFailure):
    """The exchange itself failed (connection, HTTP status, unreadable body)."""


class NodeRefused(RuntimeFailure):
    """The node answered with a JSON-RPC error object."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


def rpc_url(args):
    url = args.get("rpc_url")
    if not isinstance(url, str) or not url.strip():
        raise RuntimeFailure("no node URL was given (rpc_url)")
    return url.strip()


class Node:
    def __init__(self, url):
        from urllib.parse import unquote, urlsplit

        parts = urlsplit(url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise RuntimeFailure("the node URL must be an http or https URL")
        self.scheme = parts.scheme
        self.host = parts.hostname
        self.port = parts.port
        self.path = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        self.auth = None
        if parts.username:
            import base64

            pair = "%s:%s" % (unquote(parts.username), unquote(parts.password or ""))
            self.auth = "Basic " + base64.b64encode(pair.encode("utf-8")).decode("ascii")
        port_text = ":%d" % self.port if self.port else ""
        self.display = "%s://%s%s%s" % (self.scheme, self.host, port_text, parts.path or "/")
        self.next_id = 1

    def call(self, method, params):
        import http.client

        from velmora import _codec

        body = _codec.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        self.next_id += 1
        headers = {"Content-Type": "application/json", "Accept": "application/json"}
        if self.auth:
            headers["Authorization"] = self.auth
        try:
            if self.scheme == "https":
                import ssl

                connection = http.client.HTTPSConnection(
                    self.host, self.port, timeout=TIMEOUT_SECONDS, context=ssl.create_default_context()
                )
            else:
                connection = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT_SECONDS)
            try:
                connection.request("POST", self.path, body=body.encode("utf-8"), headers=headers)
                response = connection.getresponse()
                data = response.read()
            finally:
                connection.close()
        except (OSError, http.client.HTTPException) as error:
            raise NodeUnreachable("failed to reach the node at %s: %s" % (self.display, error)) from None
        if response.status != 200:
            raise NodeUnreachable(
                "the node at %s answered HTTP %d %s" % (self.display, response.status, response.reason)
            )
        try:
            answer = _codec.loads(data.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            raise NodeUnreachable("the node at %s answered something that is not JSON" % self.display) from None
        if not isinstance(answer, dict):
            raise NodeUnreachable("the node at %s answered something that is not a JSON-RPC object" % self.display)
        error = answer.get("error")
        if error is not None:
            if isinstance(error, dict):
                message = error.get("message")
                code = error.get("code")
            else:
                message, code = error, None
            raise NodeRefused(str(message if message is not None else "unknown error"), code)
        if "result" not in answer:
            raise NodeUnreachable("the node at %s answered without a result" % self.display)
        return answer["result"]


def as_int(value):
    """A node number: an integer, an integral float, or a decimal or 0x string; else None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, str):
        text = value.strip()
        try:
            if text[:2].lower() == "0x":
                return int(text[2:], 16)
            return int(text, 10)
        except ValueError:
            return None
    return None
