"""Build and install tellusyn: `pip install .` into a Python 2.7 environment
that has NumPy 1.16.

tellusyn.so is one shared object: the field model (model/), the Python module
(module/) and NumPy's f2py runtime support (fortranobject.c, compiled from the
installed NumPy).
"""
import glob
import os

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

try:
    import numpy
    import numpy.f2py
except ImportError:
    raise SystemExit("tellusyn needs NumPy 1.16 installed to build: pip install numpy==1.16.6")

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
                raise SystemExit("tellusyn: refusing to build with %s" % " ".join(bad))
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
    description="The IGRF-12 geomagnetic field model for Python 2.7",
    long_description=open(os.path.join(HERE, "README.md")).read(),
    python_requires=">=2.7, <3",
    install_requires=["numpy>=1.16"],
    ext_modules=[tellusyn],
    cmdclass={"build_ext": exact_build_ext},
)
