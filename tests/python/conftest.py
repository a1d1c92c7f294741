"""What the Python tests share: the tools of the same build, and the input
files of each format, written without binsign."""

import os
import struct
import subprocess
from pathlib import Path

import pytest

TOOLS = Path(os.environ.get("BINSIGN_BIN_DIR", "."))


def tool(name, *args, check=True):
    return subprocess.run([str(TOOLS / name), *map(str, args)], capture_output=True, text=True,
                          check=check)


def pattern(size, seed=1):
    return bytes((i * 31 + seed) & 0xFF for i in range(size))


def hex_file(data, address):
    """Intel HEX: 16-byte records, an extended linear address record before
    each 64 KiB."""
    def record(kind, offset, payload):
        body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
        return ":%s%02X\n" % (body.hex().upper(), -sum(body) & 0xFF)

    lines = []
    for at in range(0, len(data), 16):
        if at == 0 or (address + at) & 0xFFFF < 16:
            lines.append(record(4, 0, struct.pack(">H", (address + at) >> 16)))
        lines.append(record(0, (address + at) & 0xFFFF, data[at:at + 16]))
    lines.append(record(1, 0, b""))
    return "".join(lines).encode()


def srec_file(data, address):
    """S-records with 32-bit addresses (S3), a header and an S7 end."""
    def record(kind, address_bytes, payload):
        body = bytes([len(address_bytes) + len(payload) + 1]) + address_bytes + payload
        return "S%d%s%02X\n" % (kind, body.hex().upper(), ~sum(body) & 0xFF)

    lines = [record(0, b"\0\0", b"HDR")]
    for at in range(0, len(data), 16):
        lines.append(record(3, struct.pack(">I", address + at), data[at:at + 16]))
    lines.append(record(7, struct.pack(">I", address), b""))
    return "".join(lines).encode()


def elf_file(data, address):
    """A little-endian ELF32 executable with one loadable segment."""
    header_size, program_header_size = 52, 32
    offset = header_size + program_header_size
    header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, address, header_size, 0, 0x05000000,
                          header_size, program_header_size, 1, 40, 0, 0)
    segment = struct.pack("<IIIIIIII", 1, offset, address, address, len(data), len(data), 5, 4)
    return header + segment + data


FORMATS = {
    "bin": (".bin", lambda data, address: data),
    "ihex": (".hex", hex_file),
    "srec": (".srec", srec_file),
    "elf": (".elf", elf_file),
}


@pytest.fixture
def make_file(tmp_path):
    """make_file(format, data, address=0x08000000, name="fw") -> Path"""
    def make(format, data, address=0x08000000, name="fw"):
        extension, writer = FORMATS[format]
        path = tmp_path / (name + extension)
        path.write_bytes(writer(data, address))
        return path

    return make
