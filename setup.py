"""Builds the Python module with the project's own CMake build, offline:

    pip install --no-build-isolation .
    python3 -m build --no-isolation --wheel

Needs cmake, g++, python3-dev, python3-pybind11 and python3-setuptools.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
VERSION = re.search(r"project\(binsign VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project for the module alone and builds its target."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBINSIGN_BUILD_TESTS=OFF", "-DBINSIGN_BUILD_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "binsign_python",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        built = build / "python" / "binsign" / Path(self.get_ext_filename(ext.name)).name
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="binsign",
    version=VERSION,
    description="Sign and check firmware images with a SHA-1 trailer",
    long_description=(ROOT / "docs" / "python.md").read_text(),
    long_description_content_type="text/markdown",
    license="MIT",
    python_requires=">=3.9",
    packages=["binsign"],
    package_dir={"": "python"},
    package_data={"binsign": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("binsign._binsign")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
