"""Prints the folder, relative to the install prefix given as argv[1], where
this interpreter looks for modules installed under that prefix:
lib/python3.X/site-packages for the user's own prefix (~/.local) and for most
interpreters; lib/python3.X/dist-packages for Debian's under any other prefix
(/usr/local in particular). When the interpreter would not search the folder,
says so on standard error, with what to set."""
import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
if "posix_user" in schemes and prefix == os.path.abspath(site.getuserbase()):
    path = sysconfig.get_path("platlib", "posix_user", vars={"userbase": "/"})
else:
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"platbase": "/", "base": "/"})
    if "deb_system" in schemes:
        path = path.replace("site-packages", "dist-packages")
relative = os.path.relpath(path, "/")
folder = os.path.join(prefix, relative)
searched = [os.path.abspath(p) for p in sys.path if p]
if site.ENABLE_USER_SITE:
    searched.append(os.path.abspath(site.getusersitepackages()))
if folder not in searched:
    print(f"note: {sys.executable} does not search {folder}: add it to PYTHONPATH to import packtool",
          file=sys.stderr)
print(relative, end="")
