"""What sign() and verify() return: plain values that compare, print,
pickle (a process pool can return them) and turn into dicts."""

from __future__ import annotations

import dataclasses
import json
import os
from typing import Any, Dict, Optional, Tuple

__all__ = ["SignResult", "VerifyResult"]


def _shown(value: Any) -> str:
    # Digests as the hex users compare them by, still a valid expression.
    return f"bytes.fromhex({value.hex()!r})" if isinstance(value, bytes) else repr(value)


def _repr(result: Any) -> str:
    fields = ", ".join(f"{field.name}={_shown(getattr(result, field.name))}"
                       for field in dataclasses.fields(result) if field.repr)
    return f"{type(result).__name__}({fields})"


@dataclasses.dataclass(frozen=True, repr=False)
class SignResult:
    """What sign() wrote: the file, its format ('bin', 'ihex', 'srec' or
    'elf'), the signed image's base address and length, and its SHA-1
    digest."""

    path: str
    format: str
    base: int
    signed_length: int
    digest: bytes

    @property
    def digest_hex(self) -> str:
        return self.digest.hex()

    def hexdigest(self) -> str:
        """The digest as lower-case hex, as hashlib's objects give it."""
        return self.digest.hex()

    def __repr__(self) -> str:
        return _repr(self)

    def as_dict(self) -> Dict[str, Any]:
        """The fields, the digest as hex text: ready for json.dumps."""
        return {"path": self.path, "format": self.format, "base": self.base,
                "signed_length": self.signed_length, "digest": self.digest_hex}

    @classmethod
    def _from_library(cls, fields: Tuple[bytes, str, int, int, bytes]) -> "SignResult":
        path, format, base, signed_length, digest = fields
        return cls(os.fsdecode(path), format, base, signed_length, digest)


def _digest(text: Optional[str]) -> Optional[bytes]:
    return None if text is None else bytes.fromhex(text)


@dataclasses.dataclass(frozen=True, repr=False)
class VerifyResult:
    """What a check found, with the fields of binsign-verify --json.

    True only when every check passed (`state` is 'ok'). `format` is the
    file's format as sign() names it ('bin' for a raw image); `range` is
    the (start, end) addresses a HEX, S-record or ELF file's image spans,
    and `base_address` and `end_address` the same two numbers.
    """

    path: str
    state: str
    reason: Optional[str]
    file_length: Optional[int]
    length_field: Optional[int]
    unsigned_length: Optional[int]
    stored_digest: Optional[bytes]
    computed_digest: Optional[bytes]
    slot_size: Optional[int]
    format: str
    range: Optional[Tuple[int, int]]
    # An image signed with a key: the "keyed" object of --json (state,
    # reason, the manifest's fields once a signature vouched for them, and
    # each record); None for an image without a keyed block.
    keyed: Optional[Dict[str, Any]]
    _report: Dict[str, Any] = dataclasses.field(repr=False, compare=False)

    @property
    def ok(self) -> bool:
        return self.state == "ok"

    def __bool__(self) -> bool:
        return self.state == "ok"

    @property
    def stored_digest_hex(self) -> Optional[str]:
        return None if self.stored_digest is None else self.stored_digest.hex()

    @property
    def computed_digest_hex(self) -> Optional[str]:
        return None if self.computed_digest is None else self.computed_digest.hex()

    def hexdigest(self) -> Optional[str]:
        """The digest computed over the image, as lower-case hex."""
        return self.computed_digest_hex

    def __repr__(self) -> str:
        return _repr(self)

    @property
    def base_address(self) -> Optional[int]:
        return None if self.range is None else self.range[0]

    @property
    def end_address(self) -> Optional[int]:
        return None if self.range is None else self.range[1]

    def as_dict(self) -> Dict[str, Any]:
        """The object binsign-verify --json prints for the file."""
        copy: Dict[str, Any] = json.loads(json.dumps(self._report))
        return copy

    @classmethod
    def _from_library(cls, path: bytes, report_json: str) -> "VerifyResult":
        report = json.loads(report_json)
        span = report.get("range")
        return cls(
            path=os.fsdecode(path),
            state=report["state"],
            reason=report["reason"],
            file_length=report["file_length"],
            length_field=report["length_field"],
            unsigned_length=report["unsigned_length"],
            stored_digest=_digest(report["stored_digest"]),
            computed_digest=_digest(report["computed_digest"]),
            slot_size=report.get("slot_size"),
            format=report.get("format", "bin"),
            range=None if span is None else (span[0], span[1]),
            keyed=report.get("keyed"),
            _report=report,
        )
