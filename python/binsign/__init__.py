"""Sign and check firmware images with binsign's SHA-1 trailer.

The same code as the binsign-image and binsign-verify tools, so the same
bytes and the same guarantees: a refused file is left as it was, and a
signed file is either complete or untouched.

    import binsign
    binsign.sign("build/firmware.hex")
    assert binsign.verify("build/firmware.hex")
"""

from ._errors import Error, FormatError, ImageTooLargeError
from ._binsign import (
    SignResult,
    VerifyResult,
    __version__,
    sign,
    sign_bytes,
    verify,
    verify_bytes,
)

__all__ = [
    "Error",
    "FormatError",
    "ImageTooLargeError",
    "SignResult",
    "VerifyResult",
    "__version__",
    "sign",
    "sign_bytes",
    "verify",
    "verify_bytes",
]
