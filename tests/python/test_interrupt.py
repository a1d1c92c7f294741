"""A signal during a large in-place signing never leaves a half-written file:
the file is found either as it was or completely signed, with nothing left
beside it. Ctrl-C (KeyboardInterrupt) lets the signing finish first."""

import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

import binsign
from conftest import hex_file, tool

CHILD = """
import sys, binsign
print("signing", flush=True)
binsign.sign(sys.argv[1])
print("signed", flush=True)
"""


@pytest.fixture(scope="module")
def originals(tmp_path_factory):
    """A 128 MiB raw image and an 8 MiB image in a HEX file, each with the
    file binsign-image makes of it."""
    folder = tmp_path_factory.mktemp("originals")
    raw = folder / "fw.bin"
    raw.write_bytes(os.urandom(128 << 20))
    text = folder / "fw.hex"
    text.write_bytes(hex_file(os.urandom(8 << 20), 0x08000000))
    pairs = {}
    for path in (raw, text):
        signed = folder / ("signed" + path.suffix)
        shutil.copy(path, signed)
        tool("binsign-image", signed)
        pairs[path.suffix] = (path, signed)
    return pairs


@pytest.mark.parametrize("suffix", [".bin", ".hex"])
@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_leaves_the_file_as_found_or_signed(tmp_path, originals, suffix, number):
    original, signed = originals[suffix]
    as_found, complete = original.read_bytes(), signed.read_bytes()
    outcomes = set()
    for delay in (0.0, 0.03, 0.1, 0.3):
        work = tmp_path / f"{delay}"
        work.mkdir()
        path = work / ("fw" + suffix)
        shutil.copy(original, path)
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(path)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "signing\n"
        time.sleep(delay)
        child.send_signal(number)
        out, err = child.communicate(timeout=120)

        assert sorted(os.listdir(work)) == [path.name], "something was left beside the file"
        content = path.read_bytes()
        if content == complete:
            outcomes.add("signed")
        else:
            assert content == as_found, f"half-written after {delay} s"
            outcomes.add("as found")
        assert child.returncode in (0, -number), err
        if number == signal.SIGINT and "line 4" in err:
            # Interrupted inside sign(): the signing finished first.
            assert "KeyboardInterrupt" in err and content == complete
    print(f"\n{number.name} {suffix}: {sorted(outcomes)}", file=sys.stderr)
