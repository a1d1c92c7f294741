"""The exceptions binsign raises; the system's errors are OSError."""

from __future__ import annotations

import os
import re
from typing import List, Optional, Tuple

__all__ = ["Error", "FormatError", "ImageTooLargeError"]

_LINE = re.compile(r"line (\d+): (.*)", re.DOTALL)
_FIELD = re.compile(r"ELF ([^:]+): (.*)", re.DOTALL)


class Error(Exception):
    """A file binsign refused; it was left as it was.

    `path` is the file, `reason` what is wrong. When the file holds data in
    more than one region and needs `range=` to say which is the image,
    `regions` lists them as (start, end) pairs; otherwise it is None.
    """

    def __init__(self, reason: str, path: Optional[str] = None,
                 regions: Optional[List[Tuple[int, int]]] = None) -> None:
        super().__init__(f"{path}: {reason}" if path is not None else reason)
        self.path = path
        self.reason = reason
        self.regions = regions

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return type(self), (self.reason, self.path, self.regions)


class FormatError(Error, ValueError):
    """A HEX, S-record or ELF file that is not well formed.

    `line` is the text line (HEX and S-records) and `field` the ELF header
    field or program header the reason is about, where the reason names one.
    """

    def __init__(self, reason: str, path: Optional[str] = None,
                 regions: Optional[List[Tuple[int, int]]] = None) -> None:
        super().__init__(reason, path, regions)
        self.line: Optional[int] = None
        self.field: Optional[str] = None
        if (match := _LINE.fullmatch(reason)) is not None:
            self.line = int(match.group(1))
        elif (match := _FIELD.fullmatch(reason)) is not None:
            self.field = match.group(1)


class ImageTooLargeError(Error):
    """The signed image would not fit the 32-bit length field, or the
    4 GiB that HEX and S-record files address."""


def _address(value: int) -> str:
    return f"0x{value:08X}"


def _regions_reason(regions: List[Tuple[int, int]], max_gap: int, signed_end: int,
                    verifying: bool) -> str:
    """The refusal of a file with data in separate regions, in the terms of
    the Python keywords."""
    lines = [f"data in {len(regions)} separate regions (more than {max_gap} bytes apart):"]
    lines += [f"  start {_address(start)}  end {_address(end)}  size {end - start}"
              for start, end in regions]
    rest = "the rest is not checked" if verifying else "the rest is copied unchanged"
    first = regions[0][0]
    lines.append(
        "pick the image with range=(start, end), the window it lies in with its 36-byte "
        f"trailer; for the first region range=({_address(first)}, {_address(signed_end)}) "
        f"(the trailer at {_address(signed_end - 36)}:{_address(signed_end)}; {rest}), "
        "or allow larger gaps with max_gap=")
    return "\n".join(lines)


def _failure(kind: str, reason: str, path: bytes, error_number: int,
             regions: Optional[Tuple[List[Tuple[int, int]], int, int, bool]]) -> BaseException:
    """The exception for a failure the library reported for `path`."""
    shown = os.fsdecode(path)
    if kind == "system":
        # OSError picks its subclass (FileNotFoundError, ...) from the errno.
        return OSError(error_number, reason, shown)
    if regions is not None:
        pairs, max_gap, signed_end, verifying = regions
        return Error(_regions_reason(pairs, max_gap, signed_end, verifying), shown, pairs)
    if kind == "format":
        return FormatError(reason, shown)
    if kind == "too_large":
        return ImageTooLargeError(reason, shown)
    return Error(reason, shown)
