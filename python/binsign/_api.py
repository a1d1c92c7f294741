"""binsign's functions: the arguments checked and put in the library's
terms here, so that a mistake names the keyword it is about."""

import array
import mmap
import os
import re
import tempfile
from typing import Any, List, Optional, Sequence, Tuple, Union

from . import _binsign
from ._results import SignResult, VerifyResult

__all__ = ["sign", "sign_bytes", "verify", "verify_bytes"]

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Range = Union[str, Tuple[int, int]]
# What sign_bytes and verify_bytes take: any object with the buffer
# protocol; these are the usual ones.
_Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[Any]"]

# The names a format may be given by; "hex" is the usual short name of
# Intel HEX.
_INPUT_FORMATS = ("bin", "ihex", "hex", "srec", "elf")
_OUTPUT_FORMATS = ("bin", "ihex", "hex", "srec")
_NUMBER = re.compile(r"0[xX][0-9a-fA-F]{1,18}|[0-9]{1,20}")
_ADDRESS_LIMIT = 1 << 32


def _type_name(value: object) -> str:
    return type(value).__name__


def _file_path(name: str, value: Any) -> bytes:
    try:
        return os.fsencode(value)
    except TypeError:
        raise TypeError(
            f"{name} must be a str, bytes or os.PathLike path, not {_type_name(value)}") from None


def _integer(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {_type_name(value)}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low:#x} to {high:#x}, not {value:#x}"
                         if high > 255 else f"{name} must be {low} to {high}, not {value}")
    return value


def _optional_integer(name: str, value: Any, low: int, high: int) -> Optional[int]:
    return None if value is None else _integer(name, value, low, high)


def _range_number(text: str, whole: str) -> int:
    if _NUMBER.fullmatch(text) is None:
        raise ValueError(f"range={whole!r}: START and END are decimal or 0x hexadecimal numbers")
    return int(text, 0) if text[:2].lower() == "0x" else int(text, 10)


def _range(value: Any) -> Optional[Tuple[int, int]]:
    """range= as (start, end): "START:END" or a pair of ints."""
    if value is None:
        return None
    if isinstance(value, str):
        start_text, colon, end_text = value.partition(":")
        if not colon:
            raise ValueError(f"range={value!r} must be 'START:END', for example "
                             "'0x08000000:0x08010000'")
        start, end = _range_number(start_text, value), _range_number(end_text, value)
    elif isinstance(value, (tuple, list)):
        if len(value) != 2:
            raise TypeError(f"range must be 'START:END' or a (start, end) pair, not a "
                            f"{_type_name(value)} of {len(value)}")
        start = _integer("range's start", value[0], 0, _ADDRESS_LIMIT)
        end = _integer("range's end", value[1], 0, _ADDRESS_LIMIT)
    else:
        raise TypeError(
            f"range must be 'START:END' or a (start, end) pair, not {_type_name(value)}")
    if start > _ADDRESS_LIMIT or end > _ADDRESS_LIMIT:
        raise ValueError(f"range={value!r} reaches past 0x100000000")
    if end <= start:
        raise ValueError(f"range={value!r}: its start must be below its end")
    return start, end


def _format(name: str, value: Any, names: Tuple[str, ...]) -> Optional[str]:
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {_type_name(value)}")
    if value not in names:
        listed = ", ".join(repr(n) for n in names)
        extra = "; ELF is not written: sign the ELF in place" if value == "elf" else ""
        raise ValueError(f"{name}={value!r} is not one of {listed}{extra}")
    return value


_ImageOptions = Tuple[Optional[Tuple[int, int]], int, Optional[int], Optional[int], Optional[int],
                      Optional[str]]


def _image_options(range: Any, fill: Any, base: Any, max_gap: Any, end: Any,
                   input_format: Any) -> _ImageOptions:
    return (_range(range), _integer("fill", fill, 0, 255),
            _optional_integer("base", base, 0, 0xFFFFFFFF),
            _optional_integer("max_gap", max_gap, 0, 0xFFFFFFFF),
            _optional_integer("end", end, 1, _ADDRESS_LIMIT),
            _format("input_format", input_format, _INPUT_FORMATS))


def _key_path(name: str, value: Any) -> str:
    if isinstance(value, str) and value.startswith("pkcs11:"):
        return value
    return os.fsdecode(_file_path(name, value))


def _key_options(key: Any, signing_helper: Any, public_key: Any, attach_signature: Any,
                 add_signature: Any, security_counter: Any, image_type: Any, device_class: Any,
                 image_version: Any, emitting: bool = False) -> List[Tuple[str, str]]:
    """The key keywords as binsign-image's options: (name, value) pairs."""
    options: List[Tuple[str, str]] = []
    # Several keys sign with each (an Ed25519 and an LMS key, say).
    keys = key if isinstance(key, (list, tuple)) else [] if key is None else [key]
    for value in keys:
        options.append(("--key", _key_path("key", value)))
    for keyword, flag, value in (("signing_helper", "--signing-helper", signing_helper),
                                 ("public_key", "--public-key", public_key),
                                 ("attach_signature", "--attach-signature", attach_signature)):
        if value is not None:
            options.append((flag, _key_path(keyword, value)))
    if add_signature:
        options.append(("--add-signature", ""))
    if security_counter is not None:
        options.append(("--security-counter",
                        str(_integer("security_counter", security_counter, 0, 0xFFFFFFFF))))
    if image_type is not None:
        options.append(("--image-type", str(_integer("image_type", image_type, 0, 31))))
    if device_class is not None:
        if isinstance(device_class, (bytes, bytearray)):
            if len(device_class) != 16:
                raise ValueError(f"device_class must be 16 bytes, not {len(device_class)}")
            device_class = bytes(device_class).hex()
        elif not isinstance(device_class, str) or not re.fullmatch(r"[0-9a-fA-F]{32}",
                                                                    device_class):
            raise ValueError("device_class must be 16 bytes or 32 hex digits")
        options.append(("--device-class", device_class))
    if image_version is not None:
        if isinstance(image_version, tuple):
            if not 3 <= len(image_version) <= 4:
                raise ValueError("image_version must be (major, minor, patch[, build])")
            parts = [_integer("image_version's parts", part, 0, 0xFFFF) for part in image_version]
            image_version = ".".join(map(str, parts[:3])) + (f"+{parts[3]}" if len(parts) == 4
                                                             else "")
        if not isinstance(image_version, str) or not re.fullmatch(
                r"\d{1,5}\.\d{1,5}\.\d{1,5}(\+\d{1,5})?", image_version):
            raise ValueError("image_version must be 'X.Y.Z', 'X.Y.Z+B' or a tuple of ints")
        options.append(("--image-version", image_version))
    if (options and not emitting and key is None and signing_helper is None
            and attach_signature is None):
        raise ValueError("the key keywords need key=, signing_helper= or attach_signature=")
    return options


def sign(path: _Path, output: Optional[_Path] = None, *, range: Optional[_Range] = None,
         fill: int = 0xFF, base: Optional[int] = None, max_gap: Optional[int] = None,
         end: Optional[int] = None, format: Optional[str] = None,
         input_format: Optional[str] = None, key: Union[None, _Path, Sequence[_Path]] = None,
         signing_helper: Optional[_Path] = None, public_key: Optional[_Path] = None,
         attach_signature: Optional[_Path] = None, add_signature: bool = False,
         security_counter: Optional[int] = None, image_type: Optional[int] = None,
         device_class: Union[bytes, str, None] = None,
         image_version: Union[str, Tuple[int, ...], None] = None) -> SignResult:
    """Sign a file in place, or into `output`, as binsign-image does.

    A raw binary, Intel HEX, S-record or ELF file (told by its content, or
    by `input_format`: 'bin', 'ihex' or 'hex', 'srec', 'elf'). `output` is
    written in the format its name says (.bin, .hex, .srec, ...) or
    `format` ('bin', 'ihex' or 'hex', 'srec').

    `range` is 'START:END' or (start, end): the window the signed image
    lies in, needed when the file holds data in separate regions. `fill`
    (0 to 255) fills gaps inside the image; `base` is a raw binary's
    address; `max_gap` the largest gap one region may have; `end` the end
    of flash, which the signed image may not pass.

    With `key` (an Ed25519 or LMS private key file, or a PKCS#11 URI, or a
    list of them to sign with each), or `signing_helper` or
    `attach_signature` with `public_key`, the image also gets a keyed block
    with their signatures, as binsign-image --key makes it; `add_signature`
    keeps the signatures there and adds one;
    `security_counter`, `image_type` (0 to 31), `device_class` (16 bytes or
    32 hex digits) and `image_version` ('X.Y.Z[+B]' or a tuple) are the
    manifest's fields. An encrypted key's passphrase comes from
    BINSIGN_KEY_PASSPHRASE, a token's PIN from BINSIGN_PKCS11_PIN or the
    URI's pin-source=. Every signature is checked before anything is
    written.

    Returns a SignResult. Raises FormatError for a malformed file,
    ImageTooLargeError, Error for other refusals (with `regions` set when a
    range is needed), OSError for the system's errors, TypeError and
    ValueError for arguments; a refused file is left as it was.
    """
    source = _file_path("path", path)
    target = None if output is None else _file_path("output", output)
    options = _image_options(range, fill, base, max_gap, end, input_format)
    chosen = _format("format", format, _OUTPUT_FORMATS)
    if chosen is not None and target is None:
        raise ValueError("format= names the output's format; a file signed in place keeps its own")
    keys = _key_options(key, signing_helper, public_key, attach_signature, add_signature,
                        security_counter, image_type, device_class, image_version)
    signed = _binsign.sign(source, target, *options, chosen, keys)
    if signed is None:  # only manifest_to_sign() asks for the manifest alone
        raise RuntimeError("nothing was signed")
    return SignResult._from_library(signed)


def manifest_to_sign(path: _Path, *, range: Optional[_Range] = None, fill: int = 0xFF,
                     base: Optional[int] = None, max_gap: Optional[int] = None,
                     end: Optional[int] = None, input_format: Optional[str] = None,
                     add_signature: bool = False, security_counter: Optional[int] = None,
                     image_type: Optional[int] = None,
                     device_class: Union[bytes, str, None] = None,
                     image_version: Union[str, Tuple[int, ...], None] = None) -> bytes:
    """The 128 manifest bytes a signature of the file would cover.

    As binsign-image --emit-to-sign: the file is left as it is. Have them
    signed elsewhere (a signing service, an air-gapped machine: pure
    Ed25519, the raw 64-byte signature), then attach the signature with
    sign(path, attach_signature=..., public_key=...) and the same keywords,
    which gives the bytes sign(path, key=...) gives. The keywords are
    sign()'s.
    """
    source = _file_path("path", path)
    options = _image_options(range, fill, base, max_gap, end, input_format)
    keys = _key_options(None, None, None, None, add_signature, security_counter, image_type,
                        device_class, image_version, emitting=True)
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "manifest.bin")
        keys.append(("--emit-to-sign", target))
        _binsign.sign(source, None, *options, None, keys)
        with open(target, "rb") as manifest:
            return manifest.read()


def sign_bytes(data: _Buffer) -> bytes:
    """The signed image of a raw image held in memory, as new bytes.

    `data` is any bytes-like object (bytes, bytearray, memoryview, mmap,
    array.array); it is read in place and left as it is. An earlier
    trailer is replaced. Raises Error for an empty image and
    ImageTooLargeError for one the length field cannot hold.
    """
    return _binsign.sign_bytes(data)


def verify(path: _Path, *, slot: bool = False, range: Optional[_Range] = None,
           fill: int = 0xFF, base: Optional[int] = None, max_gap: Optional[int] = None,
           end: Optional[int] = None, input_format: Optional[str] = None,
           public_keys: Optional[Sequence[_Path]] = None) -> VerifyResult:
    """Check a file in any format, as binsign-verify does; returns a VerifyResult.

    With `slot`, the file is a slot read back from a device: the image is
    its first L bytes (L from the length field). The other keywords are
    sign()'s. An unsigned or corrupt image is a result, not an exception:
    a file that cannot be read raises OSError, a malformed one
    FormatError, and one with data in separate regions and no `range`
    Error (with `regions`).

    With `public_keys` (Ed25519 public key files), an image signed with a
    key is OK only when one of its signatures verifies with one of them and
    its manifest describes the image, as binsign-verify --public-key; the
    result's `keyed` holds the manifest's fields and each signature.
    """
    source = _file_path("path", path)
    options = _image_options(range, fill, base, max_gap, end, input_format)
    if isinstance(public_keys, (str, bytes)) or (public_keys is not None and
                                                 not isinstance(public_keys, Sequence)):
        raise TypeError("public_keys must be a list of paths")
    keys = [os.fsdecode(_file_path("public_keys' entries", k)) for k in public_keys or []]
    written, report = _binsign.verify(source, bool(slot), *options, keys)
    return VerifyResult._from_library(written, report)


def verify_bytes(data: _Buffer, *, slot: bool = False) -> VerifyResult:
    """Check a raw image held in memory; returns a VerifyResult.

    `data` is any bytes-like object. With `slot`, `data` is a slot read
    back from a device: the image is its first L bytes (L from the length
    field) and the rest is not looked at.
    """
    return VerifyResult._from_library(b"<bytes>", _binsign.verify_bytes(data, bool(slot)))
