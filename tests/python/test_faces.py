"""The module as a Python user meets it: arguments checked by name, paths
of any bytes, results that print, pickle and compare, the exceptions'
attributes, python3 -m binsign, and the type stubs under mypy."""

import concurrent.futures
import errno
import inspect
import json
import os
import pickle
import shutil
import subprocess
import sys
import threading
import time

import pytest

import binsign
from conftest import FORMATS, hex_file, pattern, tool


# Each wrong argument raises TypeError or ValueError naming the keyword as
# Python spells it, never a binding's cast error or a command-line flag.
@pytest.mark.parametrize("kwargs, error, words", [
    ({"range": range(3)}, TypeError, "range must be 'START:END' or a (start, end) pair, not range"),
    ({"range": (0x1000,)}, TypeError, "not a tuple of 1"),
    ({"range": (0x1000, "x")}, TypeError, "range's end must be an int, not str"),
    ({"range": "8:4"}, ValueError, "range='8:4': its start must be below its end"),
    ({"range": "0x10"}, ValueError, "range='0x10' must be 'START:END'"),
    ({"range": "a:b"}, ValueError, "decimal or 0x hexadecimal"),
    ({"range": (0, (1 << 32) + 1)}, ValueError, "range's end must be 0x0 to 0x100000000"),
    ({"fill": -1}, ValueError, "fill must be 0 to 255, not -1"),
    ({"fill": 256}, ValueError, "fill must be 0 to 255, not 256"),
    ({"fill": "0xFF"}, TypeError, "fill must be an int, not str"),
    ({"fill": True}, TypeError, "fill must be an int, not bool"),
    ({"base": -1}, ValueError, "base must be 0x0 to 0xffffffff"),
    ({"max_gap": 1.5}, TypeError, "max_gap must be an int, not float"),
    ({"end": 0}, ValueError, "end must be 0x1 to 0x100000000"),
    ({"input_format": "zip"}, ValueError,
     "input_format='zip' is not one of 'bin', 'ihex', 'hex', 'srec', 'elf'"),
    ({"format": "ihex"}, ValueError, "format= names the output's format"),
    ({"format": "elf", "output": "x.elf"}, ValueError, "ELF is not written"),
    ({"format": 1, "output": "x.hex"}, TypeError, "format must be a str, not int"),
    ({"output": 3}, TypeError, "output must be a str, bytes or os.PathLike path, not int"),
    ({"fil": 3}, TypeError, "unexpected keyword argument 'fil'"),
])
def test_wrong_arguments_name_the_keyword(make_file, kwargs, error, words):
    path = make_file("bin", pattern(100))
    with pytest.raises(error) as raised:
        binsign.sign(path, **kwargs)
    message = str(raised.value)
    assert words in message
    assert "--" not in message and "cast" not in message and "overload" not in message
    assert path.read_bytes() == pattern(100)
    if "output" not in kwargs and "format" not in kwargs:
        with pytest.raises(error, match=words[:12]):
            binsign.verify(path, **kwargs)


def test_a_path_that_is_not_a_path():
    for function in (binsign.sign, binsign.verify):
        with pytest.raises(TypeError, match="path must be a str, bytes or os.PathLike path, "
                                            "not NoneType"):
            function(None)


def test_hex_names_intel_hex_everywhere(make_file, tmp_path):
    source = make_file("bin", pattern(100))
    output = tmp_path / "out.image"
    assert binsign.sign(source, output, format="hex", base=0x1000).format == "ihex"
    assert binsign.verify(output, input_format="hex").ok
    command = tool("binsign-image", source, "-o", tmp_path / "tool.image", "--format", "hex",
                   "--base", "0x1000")
    assert (tmp_path / "tool.image").read_bytes() == output.read_bytes(), command.stderr


def test_functions_have_real_signatures():
    assert list(inspect.signature(binsign.sign).parameters) == [
        "path", "output", "range", "fill", "base", "max_gap", "end", "format", "input_format",
        "key", "signing_helper", "public_key", "attach_signature", "add_signature",
        "security_counter", "image_type", "device_class", "image_version"]
    assert list(inspect.signature(binsign.verify).parameters) == [
        "path", "slot", "range", "fill", "base", "max_gap", "end", "input_format", "public_keys"]
    assert list(inspect.signature(binsign.sign_bytes).parameters) == ["data"]
    assert inspect.signature(binsign.sign).parameters["fill"].default == 0xFF
    text = _help_text(binsign.sign)
    assert "sign(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]], " \
           "output: Union[str, bytes, os.PathLike[str], os.PathLike[bytes], NoneType] = None, " \
           "*, range: Union[str, Tuple[int, int], NoneType] = None, fill: int = 255" in text, text
    assert "in module binsign" in text and "Returns a SignResult" in text


def _help_text(function):
    import pydoc
    return pydoc.render_doc(function, renderer=pydoc.plaintext)


# A file name that is not UTF-8 (as a build may write): signed and checked
# by its bytes, shown as os.fsdecode shows it.
def test_names_that_are_not_utf8(tmp_path):
    name = os.fsencode(tmp_path) + b"/fw-\xff\xfe.bin"
    with open(name, "wb") as file:
        file.write(pattern(100))
    signed = binsign.sign(name)
    assert signed.path == os.fsdecode(name)
    assert os.fsencode(signed.path) == name
    repr(signed)
    checked = binsign.verify(os.fsdecode(name))
    assert checked.ok and checked.path == os.fsdecode(name)
    assert checked.as_dict()["path_hex"] == name.hex()
    with pytest.raises(FileNotFoundError) as raised:
        binsign.verify(name + b".missing")
    assert raised.value.filename == os.fsdecode(name + b".missing")


# OSError.filename is the file that failed: the input when it cannot be
# read, the output when it cannot be created.
def test_os_errors_name_the_file_that_failed(make_file, tmp_path):
    source = make_file("ihex", pattern(100))
    with pytest.raises(FileNotFoundError) as raised:
        binsign.sign(tmp_path / "missing.hex", tmp_path / "out.bin")
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "missing.hex")

    output = tmp_path / "no-such-folder" / "out.bin"
    with pytest.raises(FileNotFoundError) as raised:
        binsign.sign(source, output)
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(output)
    assert raised.value.strerror == \
        f"cannot be created: the folder {tmp_path / 'no-such-folder'} does not exist"
    line = tool("binsign-image", source, "-o", output, check=False)
    assert line.returncode == 1
    assert f"the folder {tmp_path / 'no-such-folder'} does not exist" in line.stderr


def test_refusals_are_errors_whose_text_starts_with_the_path(make_file, tmp_path):
    path = make_file("ihex", pattern(100))
    path.write_bytes(b":10000000zz\n")
    with pytest.raises(ValueError) as raised:  # FormatError is a ValueError
        binsign.sign(path)
    assert isinstance(raised.value, binsign.FormatError)
    assert str(raised.value).startswith(f"{path}: line 1: ")
    assert raised.value.regions is None
    again = pickle.loads(pickle.dumps(raised.value))
    assert type(again) is binsign.FormatError and str(again) == str(raised.value)
    assert (again.path, again.line) == (str(path), 1)


# HEX and S-records address 4 GiB: an image whose trailer would pass it.
@pytest.mark.parametrize("extension", [".hex", ".srec"])
def test_an_output_past_4_gib_is_too_large(tmp_path, extension):
    source = tmp_path / "high.hex"
    source.write_bytes(hex_file(pattern(32), 0xFFFFFFC0))
    output = tmp_path / ("out" + extension)
    with pytest.raises(binsign.ImageTooLargeError, match="beyond the 4 GiB"):
        binsign.sign(source, output)
    assert not output.exists()


def test_results_print_compare_and_turn_into_dicts(make_file):
    path = make_file("ihex", pattern(100))
    signed = binsign.sign(path)
    assert signed.hexdigest() == signed.digest_hex == signed.digest.hex()
    assert eval(repr(signed), {"SignResult": binsign.SignResult}) == signed
    assert signed.as_dict() == {"path": str(path), "format": "ihex", "base": 0x08000000,
                                "signed_length": 136, "digest": signed.digest_hex}
    checked = binsign.verify(path)
    text = repr(checked)
    for field in ("path=", "state='ok'", "reason=None", "file_length=136", "length_field=136",
                  "unsigned_length=100", "stored_digest=bytes.fromhex", "slot_size=None",
                  "format='ihex'", "range=(134217728, 134217864)"):
        assert field in text
    assert checked.as_dict()["range"] == [checked.base_address, checked.end_address]
    assert checked.hexdigest() == signed.hexdigest()


# verify() names the format as sign() does, for every format.
@pytest.mark.parametrize("format", FORMATS)
def test_verify_names_the_format_as_sign_does(make_file, tmp_path, format):
    data = pattern(1000) + (bytes([0x00, 0x44, 0x4E, 0x45]) + bytes(32) if format == "elf"
                            else b"")
    path = make_file(format, data)
    assert binsign.verify(path).format == binsign.sign(path).format == format


def _sign_in_a_process(path):
    return binsign.sign(path), binsign.verify(path)


def test_a_process_pool_returns_results(make_file):
    paths = [make_file("ihex", pattern(300, seed=i), name=f"fw{i}") for i in range(3)]
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        results = list(pool.map(_sign_in_a_process, paths))
    for path, (signed, checked) in zip(paths, results):
        assert signed == binsign.SignResult(str(path), "ihex", 0x08000000, 336, signed.digest)
        assert checked.ok and checked == binsign.verify(path)


# While a large file is signed another thread runs: the lock is let go.
def test_other_threads_run_while_a_file_is_signed(tmp_path):
    path = tmp_path / "large.bin"
    path.write_bytes(pattern(1 << 20) * 384)
    ticks, done = [], threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0005)

    thread = threading.Thread(target=ticker)
    thread.start()
    time.sleep(0.01)
    started = time.monotonic()
    binsign.sign(path)
    ended = time.monotonic()
    done.set()
    thread.join()
    during = [tick for tick in ticks if started < tick < ended]
    assert len(during) >= 3, (len(during), ended - started)


def run_module(*args):
    return subprocess.run([sys.executable, "-m", "binsign", *map(str, args)],
                          capture_output=True, text=True)


# python3 -m binsign: the tools' lines, JSON and exit statuses.
def test_the_module_as_a_command(make_file, tmp_path):
    ours = make_file("ihex", pattern(500), name="ours")
    theirs = tmp_path / "theirs.hex"
    shutil.copy(ours, theirs)
    signed = run_module("sign", ours)
    expected = tool("binsign-image", theirs).stdout.replace(str(theirs), str(ours))
    assert (signed.returncode, signed.stdout) == (0, expected)
    assert ours.read_bytes() == theirs.read_bytes()

    checked = run_module("verify", "--json", ours)
    assert checked.returncode == 0
    assert json.loads(checked.stdout) == json.loads(tool("binsign-verify", "--json", ours).stdout)

    converted = tmp_path / "out.bin"
    assert run_module("sign", ours, "-o", converted, "--quiet").stdout == ""
    assert run_module("verify", converted).stdout == f"{converted}: OK\n"

    broken = tmp_path / "broken.bin"
    broken.write_bytes(binsign.sign_bytes(pattern(100))[:-1] + b"\x01")
    statuses = {
        "verify fails a check": (run_module("verify", ours, broken), 1),
        "verify cannot read": (run_module("verify", tmp_path / "missing.bin"), 2),
        "sign refuses": (run_module("sign", "--range", "0x10:0x20", ours), 1),
        "wrong command line": (run_module("sign", "--fill", "300", ours), 2),
        "no command": (run_module(), 2),
    }
    for name, (result, status) in statuses.items():
        assert result.returncode == status, (name, result.stderr)
    assert f"{broken}: FAILED (" in statuses["verify fails a check"][0].stdout
    assert "fill must be 0 to 255" in statuses["wrong command line"][0].stderr


@pytest.mark.skipif(shutil.which("mypy") is None, reason="mypy is not installed")
def test_a_typed_user_script_passes_mypy_strict(tmp_path):
    script = tmp_path / "user.py"
    script.write_text('''
import array
import mmap
from pathlib import Path
from typing import List, Optional, Tuple

import binsign

def sign_all(paths: List[Path]) -> List[str]:
    return [binsign.sign(path, range=(0x08000000, 0x08010000), fill=0).hexdigest()
            for path in paths]

def check(data: bytes, words: "array.array[int]", mapped: mmap.mmap) -> bool:
    signed: bytes = binsign.sign_bytes(bytearray(data))
    binsign.sign_bytes(words)
    binsign.verify_bytes(mapped, slot=True)
    result = binsign.verify_bytes(memoryview(signed))
    span: Optional[Tuple[int, int]] = result.range
    digest: Optional[bytes] = result.computed_digest
    return result.ok and bool(result) and span is None and digest is not None

try:
    binsign.sign(b"fw.bin", "out.hex", format="ihex")
except binsign.Error as error:
    regions: Optional[List[Tuple[int, int]]] = error.regions
    print(error.path, error.reason, regions)
''')
    package = os.path.dirname(os.path.dirname(binsign.__file__))
    result = subprocess.run(["mypy", "--strict", "--no-incremental", str(script)],
                            capture_output=True, text=True,
                            env={**os.environ, "MYPYPATH": package})
    assert result.returncode == 0, result.stdout + result.stderr
