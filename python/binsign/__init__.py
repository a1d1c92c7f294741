"""Sign and check firmware images with binsign's SHA-1 trailer.

The same code as the binsign-image and binsign-verify tools, so the same
bytes and the same guarantees: a refused file is left as it was, and a
signed file is either complete or untouched.

    import binsign
    binsign.sign("build/firmware.hex")
    assert binsign.verify("build/firmware.hex")

From a shell: python3 -m binsign sign|verify FILE...
"""

from ._api import manifest_to_sign, sign, sign_bytes, verify, verify_bytes
from ._binsign import __version__
from ._errors import Error, FormatError, ImageTooLargeError
from ._results import SignResult, VerifyResult

for _name in ("Error", "FormatError", "ImageTooLargeError", "SignResult", "VerifyResult"):
    # Shown and pickled as binsign.X, the name users import.
    globals()[_name].__module__ = __name__
del _name

__all__ = [
    "Error",
    "FormatError",
    "ImageTooLargeError",
    "SignResult",
    "VerifyResult",
    "__version__",
    "manifest_to_sign",
    "sign",
    "sign_bytes",
    "verify",
    "verify_bytes",
]
