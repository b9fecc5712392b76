SHELL := /bin/bash

# tellusyn: build, test and benchmark.
#
#   make            the environment and the module for PYTHON, built in place
#   make test       the whole test suite, on each interpreter of PYTHONS
#   make demo       the field at well-known places and dates, and the maps
#   make bench      native and Python call costs, side by side
#   make exact      the numeric tests against g++ -O0 and clang++ builds
#   make fuzz       a minute of fuzzing, and memory over a million calls
#   make sanitize   the test suite on an ASan + UBSan build
#   make tables     regenerate the generated tables in model/
#   make lock       rewrite the hash-pinned requirements files
#
# PYTHON is the interpreter for every target but test (default 2.7), PYTHONS
# those make test runs on (default 2.7 3.8 3.13).  Each is a version X.Y,
# found through pyenv or as pythonX.Y on the PATH, or an interpreter's path.
# Each interpreter gets its own pinned, hash-checked environment .venv-X.Y.

PYTHON ?= 2.7
PYTHONS ?= 2.7 3.8 3.13

is_path = $(findstring /,$(1))
find_python = $(firstword $(wildcard $(shell pyenv root 2>/dev/null)/versions/$(1).*/bin/python$(1)) \
                          $(shell command -v python$(1) 2>/dev/null))
PYTHON_EXE := $(if $(call is_path,$(PYTHON)),$(wildcard $(PYTHON)),$(call find_python,$(PYTHON)))
PYVER := $(if $(call is_path,$(PYTHON)),$(if $(PYTHON_EXE),$(shell $(PYTHON_EXE) -c \
           'import sys; print("%d.%d" % sys.version_info[:2])')),$(PYTHON))
VENV := .venv-$(PYVER)
VPY := $(VENV)/bin/python
# The module built in place for this interpreter (tellusyn.so on 2.7,
# tellusyn.cpython-XY-<platform>.so on 3.x).
MODULE := tellusyn$(if $(PYTHON_EXE),$(shell $(PYTHON_EXE) -c \
            'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX") or ".so")'))
PIP_FLAGS := --disable-pip-version-check --no-cache-dir -q --require-hashes --no-deps
export PIP_NO_PYTHON_VERSION_WARNING := 1
# The flags every numeric build uses: no contraction into fused multiply-add.
EXACT_FLAGS := -ffp-contract=off

MODEL_SRC := $(wildcard model/*.cpp)
MODEL_HDR := $(wildcard model/*.h)
MODULE_SRC := $(wildcard module/*.cpp module/*.h)

.PHONY: all test test-python python demo bench exact fuzz sanitize tables lock clean

all: $(MODULE)

# The interpreter itself, or a plain word on how to get it.
python:
	@test -n "$(PYTHON_EXE)" || { \
	  echo "make: Python $(PYTHON) not found: install it with 'pyenv install $(if $(call is_path,$(PYTHON)),X.Y,$(PYTHON))'," \
	       "or name it with 'make PYTHON=/path/to/python$(if $(call is_path,$(PYTHON)),,$(PYTHON))'"; exit 1; }
	@test -f requirements/test-$(PYVER).txt || { \
	  echo "make: Python $(PYVER) is not supported: tellusyn supports CPython 2.7 and 3.8 to 3.13"; exit 1; }

# Python 2.7 has no venv module: its environment is made by virtualenv,
# itself installed with hash checking.
ifeq ($(PYVER),2.7)
MAKE_VENV = $(PYTHON_EXE) -m pip install $(PIP_FLAGS) --target build/virtualenv -r requirements/bootstrap.txt \
	&& PYTHONPATH=build/virtualenv $(PYTHON_EXE) -m virtualenv --no-download -q $(VENV)
else
MAKE_VENV = $(PYTHON_EXE) -m venv $(VENV)
endif

$(VENV)/.installed: requirements/test-$(PYVER).txt requirements/bootstrap.txt | python
	rm -rf $(VENV) build/virtualenv
	$(MAKE_VENV)
	$(VPY) -m pip install $(PIP_FLAGS) -r requirements/test-$(PYVER).txt
	touch $@

$(MODULE): $(VENV)/.installed setup.py $(MODEL_SRC) $(MODEL_HDR) $(MODULE_SRC)
	$(VPY) setup.py -q build_ext --inplace --force

# The plain transcription of the synthesis that the tests compare against.
build/transcribed.so: tests/reference/igrf12_transcribed.cpp model/igrf12coef.cpp model/igrf12coef.h
	@mkdir -p $(@D)
	g++ -O2 $(EXACT_FLAGS) -fPIC -shared -o $@ tests/reference/igrf12_transcribed.cpp model/igrf12coef.cpp

test:
	@for python in $(PYTHONS); do \
	  echo "== make test-python PYTHON=$$python"; \
	  $(MAKE) --no-print-directory test-python PYTHON=$$python || exit 1; \
	done

test-python: $(MODULE) build/transcribed.so
	$(VPY) -m pytest -q tests

# matplotlib is only for the demo's maps; without it the demo prints its table
# and says why the maps were skipped.
$(VENV)/.demo-installed: $(VENV)/.installed requirements/demo-$(PYVER).txt
	$(VPY) -m pip install $(PIP_FLAGS) -r requirements/demo-$(PYVER).txt \
	  && touch $@ || echo "make: matplotlib could not be installed; the demo draws no maps"

# The maps in docs/ are drawn on Python 2.7 (matplotlib 2.2.5); other
# interpreters draw theirs into build/maps-X.Y.  The digest of the maps'
# values the demo prints is the same on all.
demo: $(MODULE) $(VENV)/.demo-installed
	PYTHONPATH=. $(VPY) demo/demo.py $(if $(filter 2.7,$(PYVER)),,--maps build/maps-$(PYVER))

# The benchmark: the native routine against the plain transcription, and
# the Python call against a minimal extension function (the floor).
build/native_bench: bench/native_bench.cpp tests/reference/igrf12_transcribed.cpp $(MODEL_SRC) $(MODEL_HDR)
	@mkdir -p $(@D)
	g++ -O2 $(EXACT_FLAGS) -o $@ bench/native_bench.cpp tests/reference/igrf12_transcribed.cpp $(MODEL_SRC)

build/py$(PYVER)/benchfloor.so: bench/floormodule.cpp module/pycompat.h $(VENV)/.installed
	@mkdir -p $(@D)
	g++ -O2 -fPIC -shared -Imodule -isystem "$$($(VPY) -c 'import sysconfig; print(sysconfig.get_paths()["include"])')" \
	  -o $@ bench/floormodule.cpp

bench: $(MODULE) build/native_bench build/py$(PYVER)/benchfloor.so
	PYTHONPATH=.:build/py$(PYVER) $(VPY) bench/bench.py build/native_bench

# Longer fuzzing, and the memory of a million mixed calls.
fuzz: $(MODULE)
	TELLUSYN_FUZZ_SECONDS=60 $(VPY) -m pytest -q -s tests/test_fuzz.py
	PYTHONPATH=. $(VPY) tests/memory_check.py > /dev/null

# The module built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# the test suite run on it with the sanitizer runtimes preloaded into Python
# (leak detection off: Python's own allocator keeps memory to the end).
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZE_RUNTIME = $$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)

SANITIZE_DIR := build/sanitize-$(PYVER)

$(SANITIZE_DIR)/$(MODULE): $(VENV)/.installed setup.py $(MODEL_SRC) $(MODEL_HDR) $(MODULE_SRC)
	CFLAGS="$(SANITIZE)" LDFLAGS="$(SANITIZE)" $(VPY) setup.py -q build_ext --force \
	  --build-lib $(SANITIZE_DIR) --build-temp $(SANITIZE_DIR)-temp

sanitize: $(SANITIZE_DIR)/$(MODULE) build/transcribed.so
	cd $(SANITIZE_DIR) && LD_PRELOAD="$(SANITIZE_RUNTIME)" ASAN_OPTIONS=detect_leaks=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TELLUSYN_NATIVE=$(CURDIR)/$(SANITIZE_DIR)/$(MODULE) \
	  $(CURDIR)/$(VPY) -m pytest -q -p no:cacheprovider $(CURDIR)/tests

tables: | python
	$(PYTHON_EXE) model/gen_igrf12coef.py > model/igrf12coef.cpp.new
	mv model/igrf12coef.cpp.new model/igrf12coef.cpp
	$(PYTHON_EXE) model/gen_igrf12recur.py > model/igrf12recur.cpp.new
	mv model/igrf12recur.cpp.new model/igrf12recur.cpp

# The field model alone, built by other compilers and optimisation levels;
# the numeric tests then run against each build through ctypes.
# (sse2: without the AVX2 path, as on processors that lack it.)
EXACT_BUILDS := build/exact/gxx-O0.so build/exact/gxx-O3.so build/exact/gxx-sse2.so \
                build/exact/clangxx-O2.so build/exact/clangxx-sse2.so

flags_O0 := -O0
flags_O2 := -O2
flags_O3 := -O3
flags_sse2 := -O2 -DTELLUSYN_NO_AVX2

build/exact/gxx-%.so: $(MODEL_SRC) $(MODEL_HDR)
	@mkdir -p $(@D)
	g++ $(flags_$*) $(EXACT_FLAGS) -fPIC -shared -o $@ $(MODEL_SRC)

build/exact/clangxx-%.so: $(MODEL_SRC) $(MODEL_HDR)
	@mkdir -p $(@D)
	command -v clang++ >/dev/null || { apt-get update -q && apt-get install -y -q clang; }
	clang++ $(flags_$*) $(EXACT_FLAGS) -fPIC -shared -o $@ $(MODEL_SRC)

exact: $(MODULE) build/transcribed.so $(EXACT_BUILDS)
	for lib in $(EXACT_BUILDS); do \
	  echo "== $$lib"; TELLUSYN_NATIVE=$$lib $(VPY) -m pytest -q tests/test_field.py || exit 1; \
	done

# The requirements files: what each environment holds, every package pinned
# by version and hash.  make lock rewrites them from these top-level pins
# (Python 2.7's are kept as they are: nothing new is released for it).
NUMPY_3.8 := 1.24.4
NUMPY_3.9 := 2.0.2
NUMPY_3.10 := 2.2.6
NUMPY_3.11 := 2.4.6
NUMPY_3.12 := 2.4.6
NUMPY_3.13 := 2.4.6
MATPLOTLIB_3.8 := 3.7.5
MATPLOTLIB := 3.9.4
TEST_PINS := pytest==8.3.5 setuptools==75.3.2 wheel==0.45.1

lock:
	@for v in 3.8 3.9 3.10 3.11 3.12 3.13; do \
	  $(MAKE) --no-print-directory lock-python PYTHON=$$v || exit 1; done

lock-python: | python
	python3 requirements/lock.py $(PYTHON_EXE) requirements/test-$(PYVER).txt \
	  "What .venv-$(PYVER) holds for building and testing tellusyn under Python $(PYVER):"$$'\n'"every package pinned, dependencies included, installed with hash checking."$$'\n'"Written by requirements/lock.py." \
	  numpy==$(NUMPY_$(PYVER)) $(TEST_PINS)
	python3 requirements/lock.py $(PYTHON_EXE) requirements/demo-$(PYVER).txt \
	  "Installed into .venv-$(PYVER) by 'make demo' only, to draw the maps: matplotlib"$$'\n'"and what it needs.  Written by requirements/lock.py." \
	  numpy==$(NUMPY_$(PYVER)) matplotlib==$(or $(MATPLOTLIB_$(PYVER)),$(MATPLOTLIB))

clean:
	rm -rf build tellusyn.so tellusyn.*.so
