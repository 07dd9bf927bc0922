"""Builds the rankpic Python package: the extension module rankpic._rankpic,
made by the project's own CMake build (the target rankpic_python, the same
module the CMake build tests), and the pure-Python modules in python/rankpic.

    /usr/bin/python3 -m pip install --no-build-isolation .

With RANKPIC_CMAKE_BUILD set to a configured CMake build folder of this
source, the module is taken from that build (built there if it is not yet)
instead of a fresh build of its own: how the project's tests install the
build they are in.

The package needs numpy at run time, and Pillow, Dask (with distributed) and
tqdm for rankpic.pillow and the convert command. They are not declared as
requirements, so that pip never tries to fetch them: they come from the
system's packages (Debian: python3-numpy python3-pil python3-dask
python3-distributed python3-tqdm). Building needs cmake and a C++20 compiler.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version in the top-level CMakeLists.txt, the project's one record of it."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*rankpic\s+VERSION\s+(\d+\.\d+\.\d+)", cmake.read())
    if not match:
        raise RuntimeError("no 'project(rankpic VERSION x.y.z' in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    """Builds the extension through CMake: the library alone, the Python
    module over it, for the interpreter running this build."""

    def build_extension(self, ext):
        given = os.environ.get("RANKPIC_CMAKE_BUILD")
        build = given or os.path.join(os.path.abspath(self.build_temp), "cmake")
        if not given:
            subprocess.run(
                ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=OFF",
                 "-DRANKPIC_BUILD_PROGRAMS=OFF", "-DRANKPIC_BUILD_TESTS=OFF", "-DRANKPIC_BUILD_WEB=OFF",
                 "-DRANKPIC_BUILD_DESKTOP=OFF", "-DRANKPIC_BUILD_PYTHON=ON", f"-DRANKPIC_PYTHON={sys.executable}"],
                check=True,
            )
        jobs = ["-j", str(self.parallel)] if self.parallel else []
        subprocess.run(["cmake", "--build", build, "--target", "rankpic_python", *jobs], check=True)
        module = os.path.join(build, "python", "rankpic", "_rankpic" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not os.path.isfile(module):
            raise RuntimeError(f"the CMake build in {build} made no {os.path.basename(module)} for {sys.executable}")
        destination = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(module, destination)


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["rankpic"],
    ext_modules=[Extension("rankpic._rankpic", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Outside build/, which is the CMake build's folder.
    options={"build": {"build_base": "build-python"}},
)
