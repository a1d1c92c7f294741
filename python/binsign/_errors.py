"""The exceptions binsign raises; the system's errors are OSError."""

from __future__ import annotations

import re
from typing import Optional

__all__ = ["Error", "FormatError", "ImageTooLargeError"]

_LINE = re.compile(r"line (\d+): (.*)", re.DOTALL)
_FIELD = re.compile(r"ELF ([^:]+): (.*)", re.DOTALL)


class Error(Exception):
    """A file binsign refused; it was left as it was.

    `path` is the file, `reason` what is wrong, as binsign-image says it.
    """

    def __init__(self, reason: str, path: Optional[str] = None) -> None:
        super().__init__(f"{path}: {reason}" if path is not None else reason)
        self.path = path
        self.reason = reason


class FormatError(Error, ValueError):
    """A HEX, S-record or ELF file that is not well formed.

    `line` is the text line (HEX and S-records) and `field` the ELF header
    field or program header the reason is about, where the reason names one.
    """

    def __init__(self, reason: str, path: Optional[str] = None) -> None:
        super().__init__(reason, path)
        self.line: Optional[int] = None
        self.field: Optional[str] = None
        if (match := _LINE.fullmatch(reason)) is not None:
            self.line = int(match.group(1))
        elif (match := _FIELD.fullmatch(reason)) is not None:
            self.field = match.group(1)


class ImageTooLargeError(Error):
    """The signed image would not fit the 32-bit length field, or the
    4 GiB that HEX and S-record files address."""
