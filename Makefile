# tellusyn: build, test and benchmark.
#
#   make            .venv (Python 2.7, pinned numpy and pytest) and tellusyn.so in place
#   make test       the whole test suite
#   make demo       the field at well-known places and dates
#   make bench      native and Python call costs, side by side
#   make exact      the numeric tests against g++ -O0 and clang++ builds
#   make test-paths the numeric tests against each SIMD path of the model
#   make fuzz       a minute of fuzzing, and memory over a million calls
#   make sanitize   the test suite on an ASan + UBSan build
#   make tables     regenerate the generated tables in model/
#
# PYTHON selects the Python 2.7 interpreter the environment is made from.

PYTHON ?= $(firstword $(wildcard $(shell pyenv prefix 2.7.18 2>/dev/null)/bin/python2.7) python2.7)
VENV := .venv
VPY := $(VENV)/bin/python
PIP_FLAGS := --disable-pip-version-check --no-cache-dir -q --require-hashes --no-deps
# The flags every numeric build uses: no contraction into fused multiply-add.
EXACT_FLAGS := -ffp-contract=off

MODEL_SRC := $(wildcard model/*.cpp)
MODEL_HDR := $(wildcard model/*.h)
MODULE_SRC := module/tellusynmodule.cpp
# The SIMD paths of the field model, each built on its own (see test-paths).
PATHS := $(if $(filter x86_64,$(shell uname -m)),avx512 avx2 pair,pair)
PATH_BUILDS := $(PATHS:%=build/paths/%.so)

.PHONY: all test demo bench exact test-paths fuzz sanitize tables clean

all: tellusyn.so

$(VENV)/.installed: requirements/bootstrap.txt requirements/test.txt
	rm -rf $(VENV) build/virtualenv
	$(PYTHON) -m pip install $(PIP_FLAGS) --target build/virtualenv -r requirements/bootstrap.txt
	PYTHONPATH=build/virtualenv $(PYTHON) -m virtualenv --no-download -q $(VENV)
	$(VPY) -m pip install $(PIP_FLAGS) -r requirements/test.txt
	touch $@

tellusyn.so: $(VENV)/.installed setup.py $(MODEL_SRC) $(MODEL_HDR) $(MODULE_SRC)
	$(VPY) setup.py -q build_ext --inplace --force

# The plain transcription of the synthesis that the tests compare against.
build/transcribed.so: tests/reference/igrf12_transcribed.cpp model/igrf12coef.cpp model/igrf12coef.h
	@mkdir -p $(@D)
	g++ -O2 $(EXACT_FLAGS) -fPIC -shared -o $@ tests/reference/igrf12_transcribed.cpp model/igrf12coef.cpp

test: tellusyn.so build/transcribed.so
	$(VPY) -m pytest -q tests

# matplotlib is only for the demo's maps; without it the demo prints its table
# and says why the maps were skipped.
$(VENV)/.demo-installed: $(VENV)/.installed requirements/demo.txt
	$(VPY) -m pip install $(PIP_FLAGS) -r requirements/demo.txt \
	  && touch $@ || echo "make: matplotlib could not be installed; the demo draws no maps"

demo: tellusyn.so $(VENV)/.demo-installed
	PYTHONPATH=. $(VPY) demo/demo.py

# The benchmark: the native routine against the plain transcription (each
# SIMD path from its build in build/paths, see test-paths), and the Python
# call against a minimal extension function (the floor).
build/native_bench: bench/native_bench.cpp tests/reference/igrf12_transcribed.cpp model/igrf12coef.cpp \
                    $(MODEL_HDR) $(PATH_BUILDS)
	@mkdir -p $(@D)
	g++ -O2 $(EXACT_FLAGS) -o $@ bench/native_bench.cpp tests/reference/igrf12_transcribed.cpp \
	  model/igrf12coef.cpp -ldl

build/benchfloor.so: bench/floormodule.c $(VENV)/.installed
	@mkdir -p $(@D)
	gcc -O2 -fPIC -shared -I"$$($(VPY) -c 'import sysconfig; print(sysconfig.get_paths()["include"])')" \
	  -o $@ bench/floormodule.c

bench: tellusyn.so build/native_bench build/benchfloor.so
	PYTHONPATH=.:build $(VPY) bench/bench.py build/native_bench

# Longer fuzzing, and the memory of a million mixed calls.
fuzz: tellusyn.so
	TELLUSYN_FUZZ_SECONDS=60 $(VPY) -m pytest -q -s tests/test_fuzz.py
	PYTHONPATH=. $(VPY) tests/memory_check.py > /dev/null

# The module built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# the test suite run on it with the sanitizer runtimes preloaded into Python
# (leak detection off: Python's own allocator keeps memory to the end).
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZE_RUNTIME = $$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)

build/sanitize/tellusyn.so: $(VENV)/.installed setup.py $(MODEL_SRC) $(MODEL_HDR) $(MODULE_SRC)
	CFLAGS="$(SANITIZE)" LDFLAGS="$(SANITIZE)" $(VPY) setup.py -q build_ext --force \
	  --build-lib build/sanitize --build-temp build/sanitize-temp

sanitize: build/sanitize/tellusyn.so build/transcribed.so
	cd build/sanitize && LD_PRELOAD="$(SANITIZE_RUNTIME)" ASAN_OPTIONS=detect_leaks=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TELLUSYN_NATIVE=$(CURDIR)/build/sanitize/tellusyn.so \
	  $(CURDIR)/$(VPY) -m pytest -q -p no:cacheprovider $(CURDIR)/tests

tables:
	$(PYTHON) model/gen_igrf12coef.py > model/igrf12coef.cpp.new
	mv model/igrf12coef.cpp.new model/igrf12coef.cpp
	$(PYTHON) model/gen_igrf12recur.py > model/igrf12recur.cpp.new
	mv model/igrf12recur.cpp.new model/igrf12recur.cpp

# The field model alone, built by other compilers and optimisation levels;
# the numeric tests then run against each build through ctypes.  The native,
# haswell and fma builds leave out -ffp-contract=off: the source itself must
# keep the compiler from contracting into fused multiply-add.  (sse2: without
# the AVX2 path, as on processors that lack it.)  Without clang++ the clang++
# builds are skipped, with a note.
CLANGXX := $(shell command -v clang++ 2>/dev/null)
EXACT_GXX := build/exact/gxx-O0.so build/exact/gxx-O3.so build/exact/gxx-sse2.so \
             build/exact/gxx-native.so build/exact/gxx-haswell.so build/exact/gxx-fma.so
EXACT_CLANGXX := build/exact/clangxx-O2.so build/exact/clangxx-sse2.so build/exact/clangxx-native.so
EXACT_BUILDS := $(EXACT_GXX) $(if $(CLANGXX),$(EXACT_CLANGXX))

flags_O0 := -O0 $(EXACT_FLAGS)
flags_O2 := -O2 $(EXACT_FLAGS)
flags_O3 := -O3 $(EXACT_FLAGS)
flags_sse2 := -O2 $(EXACT_FLAGS) -DTELLUSYN_NO_AVX2
flags_native := -O2 -march=native
flags_haswell := -O2 -march=haswell
flags_fma := -O2 -mfma

build/exact/gxx-%.so: $(MODEL_SRC) $(MODEL_HDR)
	@mkdir -p $(@D)
	g++ $(flags_$*) -fPIC -shared -o $@ $(MODEL_SRC)

build/exact/clangxx-%.so: $(MODEL_SRC) $(MODEL_HDR)
	@mkdir -p $(@D)
	$(CLANGXX) $(flags_$*) -fPIC -shared -o $@ $(MODEL_SRC)

exact: tellusyn.so build/transcribed.so $(EXACT_BUILDS)
	@$(if $(CLANGXX),,echo "make exact: clang++ not found, skipped the clang++ builds ($(notdir $(EXACT_CLANGXX:.so=))); apt-get install clang to run them")
	for lib in $(EXACT_BUILDS); do \
	  echo "== $$lib"; TELLUSYN_NATIVE=$$lib $(VPY) -m pytest -q tests/test_field.py || exit 1; \
	done

# One build of the field model for each way of summing the series, each
# forced onto its path, and the numeric tests run against each.  A path the
# processor cannot run (no avx512f or avx2 in /proc/cpuinfo) is skipped, with
# a note; off x86-64 only the two-wide path exists (PATHS, above).
path_flags_avx512 := -DTELLUSYN_FORCE_AVX512
path_flags_avx2 := -DTELLUSYN_FORCE_AVX2
path_flags_pair := -DTELLUSYN_NO_AVX2
path_cpu_avx512 := avx512f
path_cpu_avx2 := avx2

build/paths/%.so: $(MODEL_SRC) $(MODEL_HDR)
	@mkdir -p $(@D)
	g++ -O2 $(EXACT_FLAGS) $(path_flags_$*) -fPIC -shared -o $@ $(MODEL_SRC)

test-paths: $(PATHS:%=test-path-%)

test-path-%: $(VENV)/.installed build/transcribed.so build/paths/%.so
	@if [ -n "$(path_cpu_$*)" ] && ! grep -qw "$(path_cpu_$*)" /proc/cpuinfo 2>/dev/null; then \
	  echo "make test-paths: this processor has no $(path_cpu_$*): the $* path is not tested here"; \
	else \
	  echo "== $* path: build/paths/$*.so"; \
	  TELLUSYN_NATIVE=build/paths/$*.so $(VPY) -m pytest -q tests/test_field.py; \
	fi

clean:
	rm -rf build tellusyn.so
