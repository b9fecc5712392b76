"""Build and install tellusyn: `pip install .` with CPython 2.7 or 3.8 to 3.13.

tellusyn.so is one shared object: the field model (model/), the Python module
(module/) and NumPy's f2py runtime support (fortranobject.c, compiled from the
NumPy installed for the interpreter that builds it).  pip fetches that NumPy
itself (pyproject.toml names the release for each interpreter).
"""
import glob
import os
import sys

# Supported interpreters, and the NumPy each one builds against and runs with.
SUPPORTED = "CPython 2.7 and 3.8 to 3.13"
if not ((2, 7) <= sys.version_info[:2] < (2, 8) or (3, 8) <= sys.version_info[:2] < (3, 14)):
    sys.exit("tellusyn supports %s, not Python %d.%d" % ((SUPPORTED,) + sys.version_info[:2]))

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402

try:
    import numpy
    import numpy.f2py
except ImportError:
    sys.exit("tellusyn needs NumPy to build; pip installs it with `pip install .`")

HERE = os.path.dirname(os.path.abspath(__file__))
F2PY_SRC = os.path.join(os.path.dirname(numpy.f2py.__file__), "src")

# Results are fixed to the last bit: no fused multiply-add, nothing that
# reassociates or assumes finite values.  -O2 (after Python's own -O3) so
# that the module holds the code make bench measures.
EXACT_FLAGS = ["-ffp-contract=off", "-O2"]
FORBIDDEN_FLAGS = ("-ffast-math", "-Ofast", "-funsafe-math-optimizations",
                   "-fassociative-math", "-ffinite-math-only", "-ffp-contract=fast")


class exact_build_ext(build_ext):
    """build_ext that refuses flags which change floating-point results and
    drops the C-only warning flag Python passes to every compiler."""

    def build_extensions(self):
        for attr in ("compiler_so", "compiler", "compiler_cxx", "linker_so"):
            flags = getattr(self.compiler, attr, None)
            if not flags:
                continue
            bad = [f for f in flags if f in FORBIDDEN_FLAGS]
            if bad:
                sys.exit("tellusyn: refusing to build with %s" % " ".join(bad))
            setattr(self.compiler, attr, [f for f in flags if f != "-Wstrict-prototypes"])
        build_ext.build_extensions(self)


def sources(pattern):
    return sorted(os.path.relpath(p, HERE) for p in glob.glob(os.path.join(HERE, pattern)))


tellusyn = Extension(
    "tellusyn",
    sources=sources("model/*.cpp") + ["module/tellusynmodule.cpp",
                                      os.path.join(F2PY_SRC, "fortranobject.c")],
    include_dirs=[os.path.join(HERE, "model"), F2PY_SRC, numpy.get_include()],
    extra_compile_args=EXACT_FLAGS,
    language="c++",
)

setup(
    name="tellusyn",
    version="1.0.0",
    description="The IGRF-12 geomagnetic field model for CPython 2.7 and 3.8 to 3.13",
    long_description=open(os.path.join(HERE, "README.md")).read(),
    python_requires=">=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, "
                    "!=3.7.*, <3.14",
    install_requires=[
        "numpy>=1.16; python_version < '3'",
        "numpy>=1.24; python_version == '3.8'",
        "numpy>=2.0; python_version >= '3.9'",
    ],
    ext_modules=[tellusyn],
    cmdclass={"build_ext": exact_build_ext},
)
