"""Builds the Python package for pip and python3 -m build, offline.

The module is built by the project's own CMake build and its files are
installed by the build's own install rules; this file only packs them into
a wheel (or the source tree into an sdist). It needs nothing but Python's
standard library, so pip's isolated build environment needs nothing from
the network:

    pip install .
    python3 -m build --wheel

The build needs cmake, a C++ compiler, the interpreter's headers
(python3-dev) and pybind11's CMake package (python3-pybind11).
"""

import base64
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NAME = "binsign"

# Folders of a working tree that are not sources.
_NOT_SOURCES = {".git", "build", "dist", "__pycache__", ".pytest_cache"}


def _version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(binsign VERSION ([0-9.]+)", text).group(1)


def _timestamp():
    """The files' time in archives: SOURCE_DATE_EPOCH if set, else 1980."""
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    return max(epoch, 315532800)


def _wheel_tag():
    """cpXY-cpXY-<platform>: the interpreter this hook runs in."""
    impl = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = impl + getattr(sys, "abiflags", "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{impl}-{abi}-{platform}"


def _metadata():
    readme = (ROOT / "docs" / "python.md").read_text(encoding="utf-8")
    return (f"Metadata-Version: 2.1\n"
            f"Name: {NAME}\n"
            f"Version: {_version()}\n"
            f"Summary: Sign and check firmware images with a SHA-1 trailer\n"
            f"License: MIT\n"
            f"Requires-Python: >=3.9\n"
            f"Description-Content-Type: text/markdown\n"
            f"\n{readme}")


def _build_package():
    """Configures and builds the module; returns the folder where the build
    stages the package (the module and the package's own files)."""
    build = ROOT / "build" / f"python-{_wheel_tag()}"
    configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DBINSIGN_BUILD_TESTS=OFF", "-DBINSIGN_BUILD_PYTHON=ON",
                 f"-DPython3_EXECUTABLE={sys.executable}"]
    # The build's log goes to stderr, which pip and python3 -m build show.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "--target", "binsign_python", "--parallel",
                    str(_jobs())], check=True, stdout=sys.stderr)
    return build / "python"


def _jobs():
    """CMAKE_BUILD_PARALLEL_LEVEL when the user set it, as CMake itself
    takes it; else as many jobs as the processors this build may run on (a
    pinned build or a container's cpuset has fewer than the machine)."""
    given = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").strip()
    if given.isdigit() and int(given) > 0:
        return int(given)
    jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return jobs or 1


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _zip_info(name, mode):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(_timestamp())[:6])
    info.external_attr = (mode & 0o777 | 0o100000) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def _write_wheel(wheel_directory, files, dist_info_files):
    """files: [(name in the wheel, path on disk)]; dist_info_files:
    {name: text}. Entries are sorted and dated alike, so the same build
    gives the same wheel."""
    tag = _wheel_tag()
    dist_info = f"{NAME}-{_version()}.dist-info"
    wheel_name = f"{NAME}-{_version()}-{tag}.whl"
    entries = []
    for name, path in sorted(files):
        entries.append((name, path.read_bytes(), path.stat().st_mode))
    for name, text in sorted(dist_info_files.items()):
        entries.append((f"{dist_info}/{name}", text.encode("utf-8"), 0o644))
    record = [_record_line(name, data) for name, data, _ in entries]
    record.append(f"{dist_info}/RECORD,,")
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))

    target = Path(wheel_directory) / wheel_name
    partial = target.with_name(target.name + ".part")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data, mode in entries:
            archive.writestr(_zip_info(name, mode), data)
    os.replace(partial, target)
    return wheel_name


def _wheel_metadata():
    return {
        "METADATA": _metadata(),
        "WHEEL": ("Wheel-Version: 1.0\n"
                  f"Generator: {NAME} build backend\n"
                  "Root-Is-Purelib: false\n"
                  f"Tag: {_wheel_tag()}\n"),
        "LICENSE": (ROOT / "LICENSE").read_text(encoding="utf-8"),
    }


def _source_files():
    """The files of the source tree: those git tracks in a clone, else all
    but builds, caches and virtual environments."""
    if (ROOT / ".git").exists() and shutil.which("git"):
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                                stdout=subprocess.PIPE).stdout
        return sorted(name for name in listed.decode("utf-8").split("\0")
                      if name and (ROOT / name).is_file())
    names = []
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = [d for d in subfolders
                         if d not in _NOT_SOURCES and not d.endswith(".egg-info")
                         and not (Path(folder) / d / "pyvenv.cfg").exists()]
        names += [(Path(folder) / name).relative_to(ROOT).as_posix() for name in files]
    return sorted(names)


# The build backend's hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = Path(metadata_directory) / f"{NAME}-{_version()}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    for name, text in _wheel_metadata().items():
        (dist_info / name).write_text(text, encoding="utf-8")
    return dist_info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    staged = _build_package()
    files = [(path.relative_to(staged).as_posix(), path)
             for path in (staged / NAME).rglob("*")
             if path.is_file() and "__pycache__" not in path.parts]
    if not any(name.startswith(f"{NAME}/_binsign.") for name, _ in files):
        raise RuntimeError(f"the build staged no {NAME}/_binsign module in {staged}")
    return _write_wheel(wheel_directory, files, _wheel_metadata())


def build_sdist(sdist_directory, config_settings=None):
    """The source tree as it stands, without builds or version control."""
    base = f"{NAME}-{_version()}"
    target = Path(sdist_directory) / f"{base}.tar.gz"
    partial = target.with_name(target.name + ".part")
    paths = [ROOT / name for name in _source_files()]

    def normalise(info):
        info.mtime = _timestamp()
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        return info

    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for path in paths:
            archive.add(path, f"{base}/{path.relative_to(ROOT).as_posix()}",
                        recursive=False, filter=normalise)
        info = normalise(tarfile.TarInfo(f"{base}/PKG-INFO"))
        data = _metadata().encode("utf-8")
        info.size = len(data)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(data))
    with open(partial, "wb") as out, gzip.GzipFile(fileobj=out, mode="wb",
                                                   mtime=_timestamp()) as packed:
        packed.write(raw.getvalue())
    os.replace(partial, target)
    return target.name
