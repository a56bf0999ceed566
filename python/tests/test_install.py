# SPDX-License-Identifier: Apache-2.0
"""The installed package: `cmake --install` into a fresh prefix puts qimg into that prefix's
site-packages, where the system interpreter imports it and runs it on its own libraries."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("QIMG_BUILD_DIR")
CMAKE = os.environ.get("QIMG_CMAKE", "cmake")


@pytest.mark.skipif(not BUILD, reason="needs the build tree (QIMG_BUILD_DIR), as CTest gives it")
def test_installed_package_imports_and_runs_from_its_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "qimg" / "__init__.py").exists()
    script = (
        "import numpy as np, qimg, sys\n"
        "assert qimg.__file__.startswith(sys.argv[1]), qimg.__file__\n"
        "page, mask = qimg.remove_dots(np.pad(np.ones((1, 1), bool), 5), max_size=2, dpi=300)\n"
        "assert not page.any() and mask.sum() == 1\n"
        "print(qimg._native.__file__)\n")
    env = dict(os.environ, PYTHONPATH=str(site))
    env.pop("LD_LIBRARY_PATH", None)
    done = subprocess.run([sys.executable, "-c", script, str(site)], env=env, capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    # The extension finds the installed library, not the build tree's.
    ldd = subprocess.run(["ldd", done.stdout.strip()], capture_output=True, text=True).stdout
    libqimg = [line for line in ldd.splitlines() if "libqimg" in line]
    assert libqimg and all(str(prefix) in line for line in libqimg), ldd
