"""Builds the rankpic Python package: the extension module rankpic._rankpic,
compiled from the codec's own sources (codec/*.cpp, codec/kernels/*.cpp,
api/*.cpp) together with python/_rankpic.cpp, and the pure-Python modules in
python/rankpic.

    /usr/bin/python3 -m pip install --no-build-isolation .

The package needs numpy at run time, and Pillow, Dask (with distributed) and
tqdm for rankpic.pillow and the convert command. They are not declared as
requirements, so that pip never tries to fetch them: they come from the
system's packages (Debian: python3-numpy python3-pil python3-dask
python3-distributed python3-tqdm).
"""

import os
import re
from glob import glob

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version in the top-level CMakeLists.txt, the project's one record of it."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*rankpic\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", cmake.read())
    if not match:
        raise RuntimeError("no 'project(rankpic VERSION x.y.z' in CMakeLists.txt")
    return match.groups()


def sources():
    # Relative to this file, as setuptools wants; globbed so that codec files
    # added later are built without a change here.
    found = [
        path for folder in ("codec", "codec/kernels", "api") for path in sorted(glob(f"{folder}/*.cpp", root_dir=HERE))
    ]
    if not found:
        raise RuntimeError(f"no codec sources under {HERE}")
    return found + ["python/_rankpic.cpp"]


class BuildExt(build_ext):
    """Compiles the sources in parallel unless told otherwise (-j)."""

    def finalize_options(self):
        super().finalize_options()
        if not self.parallel:
            self.parallel = os.cpu_count() or 1


major, minor, patch = project_version()

extension = Extension(
    "rankpic._rankpic",
    sources=sources(),
    include_dirs=[".", "include"],
    define_macros=[
        ("RANKPIC_PROJECT_VERSION_MAJOR", major),
        ("RANKPIC_PROJECT_VERSION_MINOR", minor),
        ("RANKPIC_PROJECT_VERSION_PATCH", patch),
        ("NDEBUG", None),
    ],
    # The code the CMake Release build makes: -O3, and without the -fwrapv
    # that Python's own flags bring, which made the standard encoder 10 % and
    # the decoder 6 % slower than the CMake build (python/bench/compare_builds.py,
    # docs/python.md); the codec has no signed overflow, as the sanitizer runs check.
    # No debug information, which would make the module ten times its size.
    # Only the module's entry point is exported.
    extra_compile_args=[
        "-std=c++20", "-O3", "-fno-wrapv", "-g0", "-fvisibility=hidden", "-fvisibility-inlines-hidden"
    ],
    extra_link_args=["-g0"],
    language="c++",
)

setup(
    version=f"{major}.{minor}.{patch}",
    package_dir={"": "python"},
    packages=["rankpic"],
    ext_modules=[extension],
    cmdclass={"build_ext": BuildExt},
    # Outside build/, which is the CMake build's folder.
    options={"build": {"build_base": "build-python"}},
)
