"""The model's source keeps its arithmetic exact under the user's flags: it
refuses value-changing floating-point flags with an #error, and it is never
contracted into fused multiply-add, even where the flags allow it."""
import os
import re

import pytest

import native
from native import MODEL
from shared import completed

try:
    from shutil import which
except ImportError:  # Python 2
    from distutils.spawn import find_executable as which

# The model's sources that compute (the tables only hold literals).
SOURCES = [os.path.join(MODEL, name) for name in ("native_routines.cpp", "igrf_series.cpp",
                                                  "igrf_points.cpp", "wmm_points.cpp", "dispatch.cpp",
                                                  "messages.cpp")]
TRANSCRIBED = os.path.join(native.TESTS, "reference", "transcribed.cpp")
COMPILERS = [c for c in ("g++", "clang++") if which(c)]


def compile_(compiler, flags, source, stage="-S"):
    """(exit status, output, diagnostics) of compiling one source to
    assembly (-S) or preprocessing it (-E)."""
    status, out, err = completed([compiler, "-O2"] + flags + [stage, "-o", "-", source])
    return status, out.decode("latin-1"), err.decode("latin-1")


# (compiler, flags, what the #error names)
REFUSED_FLAGS = [
    ("g++", ["-ffast-math"], "-ffast-math"),
    ("g++", ["-Ofast"], "-ffast-math"),
    ("g++", ["-ffinite-math-only"], "-ffinite-math-only"),
    ("g++", ["-funsafe-math-optimizations"], "-fassociative-math"),
    ("g++", ["-fassociative-math", "-fno-signed-zeros", "-fno-trapping-math"], "-fassociative-math"),
    ("g++", ["-freciprocal-math"], "-freciprocal-math"),
    ("g++", ["-fno-signed-zeros"], "-fno-signed-zeros"),
    ("g++", ["-mfpmath=387"], "FLT_EVAL_METHOD"),
    ("clang++", ["-ffast-math"], "-ffast-math"),
    ("clang++", ["-ffinite-math-only"], "-ffinite-math-only"),
]


@pytest.mark.parametrize("compiler, flags, named", REFUSED_FLAGS)
def test_value_changing_flags_stop_the_build(compiler, flags, named):
    if compiler not in COMPILERS:
        pytest.skip("%s not found" % compiler)
    for source in SOURCES + [TRANSCRIBED]:
        status, _, err = compile_(compiler, flags, source, "-E")
        assert status != 0 and "tellusyn: " in err and named in err, (source, err)


FUSED = re.compile(r"\bvfn?m(add|sub)\w*")


@pytest.mark.parametrize("compiler", ["g++", "clang++"])
@pytest.mark.parametrize("flags", [["-march=haswell"], ["-mfma"], ["-O3", "-march=native"]])
def test_no_fused_multiply_add_without_fp_contract_off(compiler, flags):
    if compiler not in COMPILERS:
        pytest.skip("%s not found" % compiler)
    for source in SOURCES + [TRANSCRIBED]:
        status, assembly, err = compile_(compiler, flags, source)
        assert status == 0, err
        assert not FUSED.search(assembly), (source, FUSED.search(assembly).group(0))
