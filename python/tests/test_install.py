"""pip installs the package from a copy of the sources, and the installed
package passes the codec tests: what a user's pip install gives works, not only
the CMake build. Under ctest, RANKPIC_CMAKE_BUILD hands setup.py the module the
build already made; without it, setup.py builds its own through CMake."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
TESTS = Path(__file__).resolve().parent


def test_pip_install_into_a_folder_works(tmp_path):
    copy = tmp_path / "source"
    shutil.copytree(
        SOURCE,
        copy,
        ignore=shutil.ignore_patterns(".git", "build", "build-*", "*.egg-info", "__pycache__", "a", "b"),
    )
    site = tmp_path / "site"
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--disable-pip-version-check",
         "--root-user-action=ignore", "--quiet", "--target", str(site), str(copy)],
        check=True,
        env=environment,
    )
    environment["PYTHONPATH"] = str(site)
    where = subprocess.run(
        [sys.executable, "-c", "import rankpic, rankpic._rankpic as m; print(m.__file__)"],
        capture_output=True,
        text=True,
        check=True,
        env=environment,
        cwd=tmp_path,
    )
    assert Path(where.stdout.strip()).parent == site / "rankpic"
    codec_tests = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", str(TESTS / "test_codec.py")],
        env=environment,
        cwd=tmp_path,
    )
    assert codec_tests.returncode == 0
