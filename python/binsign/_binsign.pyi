# The compiled layer under binsign's functions; binsign._api checks the
# arguments before they reach it.
from typing import List, Optional, Tuple

__version__: str

_Range = Optional[Tuple[int, int]]

def sign(
    path: bytes,
    output: Optional[bytes],
    range: _Range,
    fill: int,
    base: Optional[int],
    max_gap: Optional[int],
    end: Optional[int],
    input_format: Optional[str],
    format: Optional[str],
    key_options: List[Tuple[str, str]],
) -> Optional[Tuple[bytes, str, int, int, bytes]]: ...
def sign_bytes(data: object) -> bytes: ...
def verify(
    path: bytes,
    slot: bool,
    range: _Range,
    fill: int,
    base: Optional[int],
    max_gap: Optional[int],
    end: Optional[int],
    input_format: Optional[str],
    public_keys: List[str],
) -> Tuple[bytes, str]: ...
def verify_bytes(data: object, slot: bool) -> str: ...
