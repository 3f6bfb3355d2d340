"""Failure type of the development stand-in runtime (not cryptography)."""


class RuntimeFailure(Exception):
    """An operation's refusal, answered as {"ok": false, "error": {...}}."""

    def __init__(self, message, details=None):
        super().__init__(message)
        self.message = message
        self.details = details

    def answer(self):
        error = {"message": self.message}
        if self.details:
            error["details"] = self.details
        return {"ok": False, "error": error}
