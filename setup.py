"""Build and install tellusyn: `pip install .` with CPython 2.7, or 3.8 and later.

tellusyn.so is one shared object: the field model (model/, its generated
tables in model/tables/), the Python module
(module/) and NumPy's f2py runtime support (fortranobject.c, compiled from the
NumPy installed for the interpreter that builds it).  pip fetches that NumPy
itself (pyproject.toml names the release for each interpreter).

The shared object links no libpython (the interpreter that loads it provides
Python's symbols), records no library search path, and is stripped.  It
exports the module's initialisation function, the native routines
igrf12syn_, igrf13syn_ and igrf14syn_, the tests' entry that sets the SIMD
path, and the non-static functions and data of the f2py runtime built into
it; everything else stays inside.
"""
import glob
import io
import os
import re
import subprocess
import sys

# The interpreters it builds for: 2.7, and 3.8 and every later 3.x.  Those
# it is tested on are the classifiers' (below).
if sys.version_info[:2] < (2, 7) or (3, 0) <= sys.version_info[:2] < (3, 8):
    sys.exit("tellusyn needs CPython 2.7, or 3.8 or later, not Python %d.%d" % sys.version_info[:2])

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402
from setuptools.command.build_py import build_py  # noqa: E402

try:
    import numpy
    import numpy.f2py
except ImportError:
    sys.exit("tellusyn needs NumPy to build; pip installs it with `pip install .`")

HERE = os.path.dirname(os.path.abspath(__file__))
F2PY_SRC = os.path.join(os.path.dirname(numpy.f2py.__file__), "src")
FORTRANOBJECT = os.path.join(F2PY_SRC, "fortranobject.c")

# Results are fixed to the last bit: no fused multiply-add, nothing that
# reassociates or assumes finite values.  -O2 (after Python's own -O3) so
# that the module holds the code make bench measures.
EXACT_FLAGS = ["-ffp-contract=off", "-O2"]
FORBIDDEN_FLAGS = ("-ffast-math", "-Ofast", "-funsafe-math-optimizations",
                   "-fassociative-math", "-ffinite-math-only", "-ffp-contract=fast")

# NumPy's headers are system headers, and so are Python's (build_ext makes
# them so): what they do is not this project's to warn about.
NUMPY_INCLUDES = [numpy.get_include(), F2PY_SRC]
# Every source, fortranobject.c included, sees only NumPy's current API.
NUMPY_API = [("NPY_NO_DEPRECATED_API", "NPY_1_7_API_VERSION")]

# This project's own sources are held to -Wall -Wextra.  The module's own
# symbols are hidden (its initialisation function says it is exported);
# the model's, like fortranobject.c's, are sorted by the linker's list.
OWN_FLAGS = ["-Wall", "-Wextra"]
SOURCE_FLAGS = {"module": ["-fvisibility=hidden"], "model": []}


def source_flags(source):
    """The flags for one source file beyond those every source gets, by the
    top folder of the source tree it is in."""
    if os.path.abspath(source) == FORTRANOBJECT:
        return []
    folder = os.path.relpath(os.path.abspath(source), HERE).split(os.sep)[0]
    return OWN_FLAGS + SOURCE_FLAGS[folder]


def defined_symbols(obj):
    """The global symbols an object file defines."""
    listing = subprocess.check_output(["nm", "-g", "--defined-only", "-P", obj])
    return sorted(line.split()[0] for line in listing.decode().splitlines())


class exact_build_ext(build_ext):
    """build_ext that refuses flags which change floating-point results,
    drops the C-only warning flag Python passes to every compiler and the
    library search path Python's own link line records, links no libpython,
    gives each source its flags and the shared object its exported symbols."""

    def build_extensions(self):
        for attr in ("compiler_so", "compiler_so_cxx", "compiler", "compiler_cxx",
                     "linker_so", "linker_so_cxx"):
            flags = getattr(self.compiler, attr, None)
            if not flags:
                continue
            bad = [f for f in flags if f in FORBIDDEN_FLAGS]
            if bad:
                sys.exit("tellusyn: refusing to build with %s" % " ".join(bad))
            setattr(self.compiler, attr, [f for f in flags if f != "-Wstrict-prototypes"
                                          and not f.startswith("-Wl,-rpath")])
        # The directories build_ext names with -I are Python's: a directory
        # also named with -isystem is searched as a system directory.
        python_includes = ["-isystem" + d for d in self.include_dirs]
        compile_one = self.compiler._compile

        def compile_with_source_flags(obj, src, ext, cc_args, extra_postargs, pp_opts):
            compile_one(obj, src, ext, cc_args, extra_postargs + python_includes + source_flags(src),
                        pp_opts)
        self.compiler._compile = compile_with_source_flags
        build_ext.build_extensions(self)

    def get_libraries(self, ext):
        return [lib for lib in build_ext.get_libraries(self, ext) if not lib.startswith("python")]

    def build_extension(self, ext):
        link = self.compiler.link_shared_object

        def link_with_exports(objects, output, **kwargs):
            # The initialisation function; for tellusyn, the routines for
            # native callers and whatever this NumPy's fortranobject.c
            # defines too.
            exported = self.get_export_symbols(ext)
            if ext.name == "tellusyn":
                (runtime,) = [o for o in objects if os.path.basename(o).startswith("fortranobject.")]
                exported += NATIVE_ROUTINES + TEST_ENTRIES + defined_symbols(runtime)
            script = os.path.join(self.build_temp, ext.name + ".exports")
            with open(script, "w") as out:
                out.write("{\n  global:\n%s  local: *;\n};\n"
                          % "".join("    %s;\n" % name for name in exported))
            kwargs["extra_postargs"] = list(kwargs.get("extra_postargs") or []) + [
                "-Wl,--version-script=" + script]
            return link(objects, output, **kwargs)
        self.compiler.link_shared_object = link_with_exports
        try:
            build_ext.build_extension(self, ext)
        finally:
            del self.compiler.link_shared_object


def runtime_numpy():
    """The NumPy releases the modules built here run with, as NumPy documents
    it for the NumPy they are built with.  A module built with NumPy 1.x
    runs with that release and the later 1.x ones (NumPy 2 refuses it).
    NumPy 2's headers build for the C API of an older release unless told
    otherwise (numpyconfig.h: 1.19 with NumPy 2.0, 1.21 with 2.1 and 2.2,
    1.23 with 2.3 and 2.4, 1.25 with 2.5), and the module runs from that
    release up to, as NumPy advises, the next major one.  Where the headers
    name no older release, the module asks for the NumPy it is built with."""
    built = tuple(int(part) for part in numpy.__version__.split(".")[:2])
    if built[0] < 2:
        return "numpy>=%d.%d,<2" % built
    with open(os.path.join(numpy.get_include(), "numpy", "numpyconfig.h")) as header:
        default = re.search(r"#else\s*(?:/\*.*?\*/\s*)?"
                            r"#define NPY_FEATURE_VERSION NPY_(\d+)_(\d+)_API_VERSION\b",
                            header.read(), re.S)
    oldest = tuple(int(part) for part in default.groups()) if default else built
    return "numpy>=%d.%d,<%d" % (oldest + (built[0] + 1,))


def files(pattern):
    return sorted(os.path.relpath(p, HERE) for p in glob.glob(os.path.join(HERE, pattern)))


# The routines of the field model that native callers reach (include/igrf.h).
NATIVE_ROUTINES = ["igrf12syn_", "igrf13syn_", "igrf14syn_"]

# The entry through which the tests set the SIMD path of the model built into
# tellusyn.so (model/dispatch.h), to run the numeric tests on every path in one
# process.  They reach it through ctypes, as they reach the routines: the
# module's namespace is f2py's, igrf12syn, __doc__ and __version__ alone, so it
# cannot hold a private function, as _tellusyn_array does (whose model is a
# copy of its own, inside its own shared object, which exports nothing else).
TEST_ENTRIES = ["tellusyn_set_path_for_tests"]

# A sanitized build keeps its symbols for the sanitizers' reports.
SANITIZED = "-fsanitize" in os.environ.get("CFLAGS", "")

# The field model: its hand-written sources and its generated tables; and
# every header of this project's that the sources include, the public ones
# (include/) too: a change rebuilds the modules, and the source distribution
# carries them.
MODEL_SOURCES = files("model/*.cpp") + files("model/tables/*.cpp")
# The field lines and the dip poles of tellusyn_array (model/lines/), which
# use the C++ runtime and are no part of the routines native callers link.
LINES_SOURCES = files("model/lines/*.cpp")
HEADERS = (files("model/*.h") + files("model/tables/*.h") + files("model/lines/*.h") + files("include/*.h")
           + files("module/*.h"))

tellusyn = Extension(
    "tellusyn",
    sources=MODEL_SOURCES + ["module/tellusynmodule.cpp", FORTRANOBJECT],
    depends=HEADERS,
    include_dirs=["model", "include"],
    define_macros=NUMPY_API,
    extra_compile_args=EXACT_FLAGS + ["-isystem" + d for d in NUMPY_INCLUDES],
    # Only the libraries the objects call into (not libstdc++, which the C++
    # driver adds), and no symbol table beyond the dynamic one.
    extra_link_args=["-Wl,--as-needed"] + ([] if SANITIZED else ["-s"]),
    language="c++",
)

# The ufuncs of tellusyn_array (module/tellusyn_array/): the field model,
# the decimal year of datetime64 counts, and NumPy's ufunc API, no f2py
# runtime.
tellusyn_array = Extension(
    "_tellusyn_array",
    sources=MODEL_SOURCES + LINES_SOURCES + ["module/arraymodule.cpp", "module/decimalyear.cpp",
                                             "module/trace_binding.cpp", "module/grid_binding.cpp",
                                             "module/pieces.cpp", "module/points_binding.cpp",
                                             "module/low_degree_binding.cpp", "module/elements_binding.cpp",
                                             "module/libm_binding.cpp", "module/apex_table_binding.cpp"],
    depends=HEADERS,
    include_dirs=["model", "model/lines", "include"],
    define_macros=NUMPY_API,
    extra_compile_args=EXACT_FLAGS + ["-isystem" + numpy.get_include()],
    extra_link_args=["-Wl,--as-needed"] + ([] if SANITIZED else ["-s"]),
    language="c++",
)

# The private modules of tellusyn_array that the field model's generators
# share with it, kept with them in model/gen/ (below the module): the reader
# of coefficient files and the description of a model read from one.
MODEL_MODULES = ["_tellusyn_files", "_tellusyn_models"]


class model_build_py(build_py):
    """build_py, with MODEL_MODULES taken from model/gen/ beside the modules
    of module/."""

    def find_modules(self):
        return build_py.find_modules(self) + [
            ("", name, os.path.join("model", "gen", name + ".py")) for name in MODEL_MODULES]


with io.open(os.path.join(HERE, "README.md"), encoding="utf-8") as readme:
    README = readme.read()

# The release, as module/tellusyn_array/_version.py gives it to tellusyn_array.
with io.open(os.path.join(HERE, "module", "tellusyn_array", "_version.py"), encoding="utf-8") as version:
    VERSION = re.search(r'^__version__ = "([^"]+)"$', version.read(), re.M).group(1)

setup(
    name="tellusyn",
    version=VERSION,
    description="The Earth's main magnetic field: IGRF-12, IGRF-13, IGRF-14, WMM2025 and WMMHR2025, "
                "for CPython 2.7 and 3.8+",
    long_description=README,
    long_description_content_type="text/markdown",
    url="https://github.com/tellusyn/tellusyn",
    author="the tellusyn developers",
    license="BSD-3-Clause",
    classifiers=[
        "Development Status :: 5 - Production/Stable",
        "Intended Audience :: Science/Research",
        "Operating System :: POSIX :: Linux",
        "Programming Language :: C++",
        "Programming Language :: Python :: 2",
        "Programming Language :: Python :: 2.7",
        "Programming Language :: Python :: 3",
        "Programming Language :: Python :: 3.8",
        "Programming Language :: Python :: 3.9",
        "Programming Language :: Python :: 3.10",
        "Programming Language :: Python :: 3.11",
        "Programming Language :: Python :: 3.12",
        "Programming Language :: Python :: 3.13",
        "Programming Language :: Python :: Implementation :: CPython",
        "Topic :: Scientific/Engineering",
        "Topic :: Scientific/Engineering :: Physics",
    ],
    python_requires=">=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, "
                    "!=3.7.*",
    install_requires=[runtime_numpy()],
    ext_modules=[tellusyn, tellusyn_array],
    # tellusyn_array, a package: its private modules are the reader of times,
    # the elements derived from the field, the checks of positions and the
    # release (and MODEL_MODULES, from model/gen/: the reader of coefficient
    # files it loads models with and their description, top-level modules
    # the generators import too); and the command-line tool tellusyn-field
    # (python -m tellusyn_array), with the points of its files and grids,
    # their text, a file's columns, its input's decompression, its outputs
    # and a grid's NetCDF.  The console script is _tellusyn_field, which sets
    # NumPy's BLAS before the package imports NumPy.
    packages=["tellusyn_array"],
    py_modules=["_tellusyn_field"],
    package_dir={"": "module"},
    entry_points={"console_scripts": ["tellusyn-field = _tellusyn_field:main"]},
    # The routines' header, for C and C++ callers, and the one name earlier
    # releases installed it under: <prefix>/include/tellusyn.
    data_files=[("include/tellusyn", ["include/igrf.h", "include/igrf12.h"])],
    cmdclass={"build_ext": exact_build_ext, "build_py": model_build_py},
)
