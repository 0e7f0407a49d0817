"""The installed module imports in a fresh interpreter that sees only the
install prefix's site-packages."""
import os
import subprocess
import sys


def test_installed_module_imports_alone(tmp_path, make_set):
    base = make_set(">r\nACGTNNGG\n")
    prefix = tmp_path / "prefix"
    done = subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["PACKTOOL_BUILD_DIR"],
                           "--component", "python", "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    site = prefix / os.environ["PACKTOOL_PYTHON_INSTALL_DIR"]
    script = ("import packtool, sys\n"
              f"assert packtool.__file__.startswith({str(site)!r}), packtool.__file__\n"
              f"with packtool.open({base!r}) as s: sys.stdout.write(s.fetch('r'))\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(site)}
    env.update({k: v for k, v in os.environ.items() if k in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")})
    done = subprocess.run([sys.executable, "-s", "-c", script], capture_output=True, text=True, env=env,
                          cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (0, "ACGTNNGG", "")
