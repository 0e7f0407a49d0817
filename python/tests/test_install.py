"""The module as users install it: `cmake --install` into a prefix, into the
user's own ~/.local as the README says (then a plain `import packtool` works),
and `pip install --no-build-isolation`; each imported in a fresh interpreter."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

# What the sanitized build preloads must reach the fresh interpreters too.
PASSED_ON = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")


def install(prefix, env=None):
    done = subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["PACKTOOL_BUILD_DIR"],
                           "--component", "python", "--prefix", str(prefix)], capture_output=True, text=True,
                          env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def fetch_in_fresh_interpreter(base, env, cwd, flags=()):
    script = ("import packtool, sys\n"
              "print(packtool.__file__, file=sys.stderr)\n"
              f"with packtool.open({base!r}) as s: sys.stdout.write(s.fetch('r'))\n")
    env = dict(env, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
    env.update({k: v for k, v in os.environ.items() if k in PASSED_ON})
    return subprocess.run([sys.executable, *flags, "-c", script], capture_output=True, text=True, env=env, cwd=cwd)


def test_installed_module_imports_alone(tmp_path, make_set):
    base = make_set(">r\nACGTNNGG\n")
    prefix = tmp_path / "prefix"
    install(prefix)
    [module] = glob.glob(str(prefix / "lib/python3*/*-packages/packtool*.so"))
    site = os.path.dirname(module)
    assert os.path.isfile(os.path.join(site, "packtool.pyi"))
    done = fetch_in_fresh_interpreter(base, {"PYTHONPATH": site}, tmp_path, flags=("-s",))
    assert (done.returncode, done.stdout) == (0, "ACGTNNGG"), done.stderr
    assert done.stderr.startswith(site), done.stderr


def test_install_into_home_local_imports_without_pythonpath(tmp_path, make_set):
    base = make_set(">r\nACGTNNGG\n")
    home = tmp_path / "home"
    home.mkdir()
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({k: v for k, v in os.environ.items() if k in PASSED_ON})
    install(home / ".local", env)
    done = fetch_in_fresh_interpreter(base, {"HOME": str(home)}, tmp_path)
    assert (done.returncode, done.stdout) == (0, "ACGTNNGG"), done.stderr
    assert done.stderr.startswith(str(home / ".local")), done.stderr


def test_pip_install_builds_the_module_offline(tmp_path, make_set):
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("the sanitized build: pip builds its own optimised module, checked by the release run")
    if os.environ.get("PACKTOOL_TEST_PIP_INSTALL") == "0":
        pytest.skip("PACKTOOL_TEST_PIP_INSTALL=OFF: pip builds its module with its own options whatever this "
                    "build's, checked by the optimised build of make test")
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.fail("pip is missing for " + sys.executable + " (Debian: python3-pip)")
    source = tmp_path / "source"
    shutil.copytree(os.environ["PACKTOOL_SOURCE_DIR"], source,
                    ignore=shutil.ignore_patterns(".git", "build", "*.egg-info", "__pycache__"))
    target = tmp_path / "target"
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--no-deps", "--target", str(target), str(source)],
                          capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert os.path.isfile(target / "packtool.pyi")
    base = make_set(">r\nACGTNNGG\n")
    done = fetch_in_fresh_interpreter(base, {"PYTHONPATH": str(target)}, tmp_path, flags=("-s",))
    assert (done.returncode, done.stdout) == (0, "ACGTNNGG"), done.stderr
