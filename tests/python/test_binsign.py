"""The Python module against the tools of the same build, file by file."""

import array
import errno
import json
import mmap
import shutil
import signal
import threading

import pytest

import binsign
from conftest import FORMATS, hex_file, pattern, tool


def tool_json(path, *options):
    report = json.loads(tool("binsign-verify", "--json", *options, path, check=False).stdout)
    del report["path"], report["path_hex"]
    return report


def module_json(result):
    report = result.as_dict()
    del report["path"], report["path_hex"]
    return report


# Each input format, signed in place and into each output format: the same
# bytes as binsign-image writes, and the same report as binsign-verify gives.
@pytest.mark.parametrize("format", FORMATS)
@pytest.mark.parametrize("output", [None, ".bin", ".hex", ".srec"])
def test_sign_writes_what_the_tool_writes(make_file, tmp_path, format, output):
    if format == "bin" and output in (".hex", ".srec"):
        options = {"base": 0x08000000}
    else:
        options = {}
    data = pattern(1000)
    if format == "elf" and output is None:
        # Signed in place only where the linker script reserved the trailer.
        data += bytes([0x00, 0x44, 0x4E, 0x45]) + bytes(32)
    source = make_file(format, data)
    ours, theirs = tmp_path / ("ours" + source.suffix), tmp_path / ("theirs" + source.suffix)
    shutil.copy(source, ours)
    shutil.copy(source, theirs)
    ours_out = tmp_path / ("ours-out" + output) if output else None
    theirs_out = tmp_path / ("theirs-out" + output) if output else None

    result = binsign.sign(ours, ours_out, **options)
    args = [theirs] + (["-o", theirs_out] if output else []) + (
        ["--base", "0x08000000"] if options else [])
    line = tool("binsign-image", *args).stdout

    written, expected = (ours_out, theirs_out) if output else (ours, theirs)
    assert written.read_bytes() == expected.read_bytes()
    assert result.path == str(written)
    assert f"signed {result.format} at 0x{result.base:08X}, {result.signed_length} bytes, " \
           f"SHA-1 {result.digest_hex}" in line
    assert result.digest == bytes.fromhex(result.digest_hex)
    checked = binsign.verify(written)
    assert checked and checked.ok and checked.state == "ok"
    assert module_json(checked) == tool_json(written)


def test_path_like_and_bytes_paths(make_file):
    path = make_file("bin", pattern(64))
    assert binsign.sign(str(path).encode()).signed_length == 100
    assert binsign.verify(path)


# Every kind of bytes-like object is read in place and left unchanged; the
# image is what binsign makes of the same bytes in a file.
@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "mmap", "array", "large"])
def test_sign_bytes_takes_every_bytes_like_object(tmp_path, kind):
    data = pattern(6 << 20 if kind == "large" else 5000)
    path = tmp_path / "fw.bin"
    path.write_bytes(data)
    tool("binsign", path)
    expected = path.read_bytes()

    if kind == "mmap":
        raw = tmp_path / "raw.bin"
        raw.write_bytes(data)
        with raw.open("r+b") as file, mmap.mmap(file.fileno(), 0) as mapped:
            assert binsign.sign_bytes(mapped) == expected
            assert binsign.verify_bytes(mapped).state == "unsigned"
            assert mapped[:] == data
        return
    given = {
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(b"xx" + data)[2:],
        "array": lambda: array.array("B", data),
        "large": lambda: data,  # copied beside the hashing
    }[kind]()
    signed = binsign.sign_bytes(given)
    assert type(signed) is bytes and signed == expected
    assert bytes(given) == data
    assert binsign.verify_bytes(signed).ok
    assert binsign.sign_bytes(signed) == signed  # the trailer is replaced


def test_sign_bytes_pads_a_short_image_and_refuses_an_empty_one():
    assert len(binsign.sign_bytes(b"abc")) == 72
    assert binsign.verify_bytes(binsign.sign_bytes(b"abc"))
    with pytest.raises(binsign.Error, match="an empty image"):
        binsign.sign_bytes(b"")


def test_verify_bytes_states_match_the_tool(tmp_path):
    signed = binsign.sign_bytes(pattern(300))
    corrupt = bytearray(signed)
    corrupt[100] ^= 1
    cases = {
        "ok": signed,
        "unsigned": pattern(300),
        "corrupt": bytes(corrupt),
        "short": b"abc",
    }
    for name, data in cases.items():
        path = tmp_path / (name + ".bin")
        path.write_bytes(data)
        result = binsign.verify_bytes(data)
        assert bool(result) == result.ok == (name == "ok")
        assert module_json(result) == tool_json(path), name
    slot = signed + b"\xff" * 700
    assert binsign.verify_bytes(slot, slot=True)
    assert binsign.verify_bytes(slot).state == "unsigned"


def test_verify_with_a_slot_and_a_range(make_file, tmp_path):
    flash = binsign.sign_bytes(pattern(400)) + b"\xff" * 600
    path = tmp_path / "slot.bin"
    path.write_bytes(flash)
    assert binsign.verify(path, slot=True).slot_size == 1036
    assert not binsign.verify(path)

    two_regions = tmp_path / "two.hex"
    two_regions.write_bytes(hex_file(pattern(200), 0x08000000)[:-12] +
                            hex_file(pattern(50), 0x08100000))
    with pytest.raises(binsign.Error, match=r"range=\(0x08000000, 0x080000EC\)") as raised:
        binsign.sign(two_regions)
    assert not isinstance(raised.value, binsign.FormatError)
    assert raised.value.regions == [(0x08000000, 0x080000C8), (0x08100000, 0x08100032)]
    assert "--" not in str(raised.value) and "max_gap=" in str(raised.value)
    with pytest.raises(binsign.Error, match="the rest is not checked") as raised:
        binsign.verify(two_regions)
    assert type(raised.value) is binsign.Error and len(raised.value.regions) == 2
    signed = binsign.sign(two_regions, range="0x08000000:0x08001000")
    assert (signed.base, signed.signed_length) == (0x08000000, 236)
    assert binsign.verify(two_regions, range=(0x08000000, 0x08001000))
    assert binsign.verify(two_regions, range=(0x08000000, 0x08001000)).base_address == 0x08000000


def files_beside(path):
    return sorted(p.name for p in path.parent.iterdir())


# Each failure raises its exception and leaves the file, and its folder,
# as they were.
@pytest.mark.parametrize("case", [
    "missing", "folder", "malformed_hex", "malformed_elf", "too_large", "past_range",
    "output_format",
])
def test_failures_raise_and_leave_the_file_unchanged(tmp_path, make_file, case):
    path = make_file("ihex", pattern(100))
    kwargs, output = {}, None
    if case == "missing":
        path = tmp_path / "missing.bin"
        expected, check = FileNotFoundError, lambda e: e.errno == errno.ENOENT and \
            e.filename == str(path)
    elif case == "folder":
        path = tmp_path
        expected, check = IsADirectoryError, lambda e: e.errno == errno.EISDIR
    elif case == "malformed_hex":
        path.write_bytes(b":10000000zz\n")
        expected, check = binsign.FormatError, lambda e: e.line == 1 and e.path == str(path)
    elif case == "malformed_elf":
        path = tmp_path / "fw.elf"
        path.write_bytes(FORMATS["elf"][1](pattern(100), 0)[:60])
        expected, check = binsign.FormatError, lambda e: e.field == "e_phoff"
    elif case == "too_large":
        path.write_bytes(b":0400000001020304F2\n:02000004FFFFFC\n:04FFF0000102030403\n"
                         b":00000001FF\n")
        kwargs = {"range": (0, 0x100000000)}
        expected, check = binsign.ImageTooLargeError, lambda e: "too large" in e.reason
    elif case == "past_range":
        kwargs = {"range": "0x08000000:0x08000080"}
        expected, check = binsign.Error, lambda e: "would end past the range" in e.reason
    else:
        output = tmp_path / "out.elf"
        expected, check = binsign.Error, lambda e: "ELF is not written" in e.reason
    before = path.read_bytes() if path.is_file() else None
    beside = files_beside(path)
    with pytest.raises(expected) as raised:
        binsign.sign(path, output, **kwargs)
    assert check(raised.value), raised.value
    if case in ("missing", "malformed_hex", "malformed_elf"):  # a check cannot run either
        with pytest.raises(expected):
            binsign.verify(path)
    assert (path.read_bytes() if path.is_file() else None) == before
    assert files_beside(path) == beside


@pytest.mark.parametrize("kwargs", [
    {"fill": 256}, {"format": "elf", "output": "x.hex"}, {"format": "ihex"},
    {"range": "8:4"}, {"input_format": "zip"},
])
def test_bad_options_are_value_errors(make_file, kwargs):
    path = make_file("bin", pattern(100))
    with pytest.raises(ValueError):
        binsign.sign(path, **kwargs)
    assert path.read_bytes() == pattern(100)


def test_threads_sign_side_by_side(tmp_path):
    paths = []
    for i in range(4):
        path = tmp_path / f"fw{i}.bin"
        path.write_bytes(pattern(3_000_000, seed=i))
        paths.append(path)
    results = [None] * 4
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, binsign.sign(paths[i])))
               for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, path in enumerate(paths):
        assert path.read_bytes() == binsign.sign_bytes(pattern(3_000_000, seed=i))
        assert results[i].signed_length == 3_000_036


def test_signal_handlers_and_mask_are_left_as_found(make_file):
    handlers = {number: signal.getsignal(number) for number in
                (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)}
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    binsign.sign(make_file("ihex", pattern(1000)))
    binsign.sign(make_file("bin", pattern(1000)))
    assert {number: signal.getsignal(number) for number in handlers} == handlers
    assert signal.pthread_sigmask(signal.SIG_BLOCK, []) == mask


def test_version_and_docstrings():
    assert binsign.__version__ == tool("binsign-verify", "--version").stdout.split()[1]
    for function in (binsign.sign, binsign.sign_bytes, binsign.verify, binsign.verify_bytes):
        assert function.__doc__ and len(function.__doc__) > 100
