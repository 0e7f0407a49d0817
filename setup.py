"""Builds the packtool Python module with this project's CMake build, for the
interpreter that runs pip, and hands the built module (and its type stub) to
setuptools. The version is the CMake project's. See pyproject.toml."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(packtool VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call([
            "cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DPACKTOOL_TESTS=OFF", "-DPACKTOOL_EXAMPLES=OFF", "-DPACKTOOL_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "packtool_python", "-j", jobs])
        module_dir = build / "python" / "module"
        built = next(module_dir.glob("packtool*.so"))
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)
        shutil.copy2(module_dir / "packtool.pyi", target.parent / "packtool.pyi")


setup(
    version=project_version(),
    ext_modules=[Extension("packtool", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
