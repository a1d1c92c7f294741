"""The build backend's job count: what the user asked CMake for, or the
processors the build may run on."""

import importlib
import os
import subprocess
import sys
from pathlib import Path

BACKEND = Path(__file__).resolve().parents[2] / "python" / "backend" / "binsign_build.py"


def load_backend():
    sys.path.insert(0, str(BACKEND.parent))
    try:
        return importlib.import_module("binsign_build")
    finally:
        sys.path.remove(str(BACKEND.parent))


def test_jobs_follow_the_parallel_level_then_the_affinity_mask(monkeypatch):
    backend = load_backend()
    monkeypatch.setenv("CMAKE_BUILD_PARALLEL_LEVEL", "3")
    assert backend._jobs() == 3
    monkeypatch.setenv("CMAKE_BUILD_PARALLEL_LEVEL", "")
    assert backend._jobs() == len(os.sched_getaffinity(0))
    monkeypatch.delenv("CMAKE_BUILD_PARALLEL_LEVEL")
    pinned = subprocess.run(
        [sys.executable, "-c",
         "import os, sys; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
         f"sys.path.insert(0, {str(BACKEND.parent)!r}); import binsign_build; "
         "print(binsign_build._jobs())"],
        capture_output=True, text=True, check=True)
    assert pinned.stdout.strip() == "1"
