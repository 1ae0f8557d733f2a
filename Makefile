# The two user commands: `make demo` and `make test`. Both set everything up first.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
PY := .venv/bin/python
CMAKE := .venv/bin/cmake
PYTEST_ARGS ?=
FUZZ_SECONDS ?= 45

.PHONY: setup setup-demo build reference test test-cpp test-python test-python-baseline test-asan test-tsan test-python-asan fuzz demo bench install clean

# Everything: building, the tests, benchmarks, sanitizers and fuzzing.
setup:
	@./scripts/setup.sh

# Only what building, installing and running the demo needs.
setup-demo:
	@./scripts/setup.sh demo

build: setup
	@$(CMAKE) -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

# docs/reference.md from the plug-in rows and the built binding library.
reference: build
	@PYTHONPATH=$(abspath $(BUILD))/pkg $(PY) scripts/reference.py

test-cpp: build
	@cd $(BUILD) && ../.venv/bin/ctest --output-on-failure -j $(JOBS)

test-python: build
	@PYTHONPATH=$(abspath $(BUILD))/pkg $(PY) -m pytest -q -n $(JOBS) $(PYTEST_ARGS)

# The Python suites again with NumPy held to its baseline SIMD level (every dispatched
# feature this processor has switched off) and OpenBLAS on its generic kernels: a NumPy or
# SciPy reference that moves with the processor fails here, not first on a user's machine.
NPY_ABOVE_BASELINE = $(shell $(PY) -c "from numpy._core._multiarray_umath import __cpu_dispatch__ as d, __cpu_features__ as f; print(' '.join(x for x in d if f.get(x)))")
test-python-baseline: build
	@NPY_DISABLE_CPU_FEATURES="$(NPY_ABOVE_BASELINE)" OPENBLAS_CORETYPE=Prescott \
	  PYTHONPATH=$(abspath $(BUILD))/pkg $(PY) -m pytest -q -n $(JOBS) -p no:cacheprovider $(PYTEST_ARGS)

# Runs every test; fails if either runner fails, after both have run.
test: build
	@rc=0; $(MAKE) --no-print-directory test-cpp || rc=1; $(MAKE) --no-print-directory test-python || rc=1; exit $$rc

# C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	@$(CMAKE) -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE=ON -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) >/dev/null
	@$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ../.venv/bin/ctest --output-on-failure -j $(JOBS)

# The C++ tests that call the exports from several threads (both frames, the
# binding's functions and objects) under ThreadSanitizer; only those tests are built.
TSAN_TESTS := plugins_test_threads plugins_test_frame_host python_test_threads python_test_objects
TSAN_PATTERN := ^($(subst $() ,|,$(TSAN_TESTS)))$$
test-tsan: setup
	@$(CMAKE) -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE_THREAD=ON -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) >/dev/null
	@$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ../.venv/bin/ctest --output-on-failure -j $(JOBS) -R '$(TSAN_PATTERN)'

# The Python suites that drive both libraries (every plug-in in Polars, the binding through
# its loader, hostile inputs, threads) against the sanitizer build, with the leak checker
# over our libraries. The interpreter's and third-party modules' allocations alive at exit
# are suppressed; short stacks keep our frames on top of every leak report.
# intercept_tls_get_addr=0: GCC 12's runtime guesses the size of a dynamic TLS block
# (a dlopen'ed library's thread-locals, allocated on first use) by reading the 16 bytes
# before a block that starts 16 bytes past a page boundary as glibc's header; under the
# sanitizer's allocator those bytes are its own chunk header, so the guessed range starts
# near address 0 and the leak checker's thread tracer dies on it at exit ("Tracer caught
# signal 11"), whenever the heap happens to place such a block there (scripts/lsan_dtls_repro.sh
# shows it without our code). Every other block it records with size 0, so the
# interception adds no roots; the blocks stay roots as the dynamic linker's allocations.
ASAN_PRELOAD = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libstdc++.so)
# pytest runs on every core, and the exit status of a worker process after its last test
# (where the leak checker reports) is not checked: every process, workers and hardening
# children alike, writes its sanitizer reports into this folder, and any report fails the run.
SANITIZER_REPORTS = $(abspath $(ASAN_BUILD))/sanitizer-reports
test-python-asan: setup
	@$(CMAKE) -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE=ON -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) >/dev/null
	@$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS) --target tessaline_plugins tessaline_python tessaline_python_calls tessaline_python_loader tessaline_python_fault_hook
	@printf 'leak:python3\nleak:libpython3\nleak:numpy\nleak:_ta_lib\nleak:scipy\nleak:libcrypto\nleak:libssl\nleak:sklearn\nleak:statsmodels\nleak:pandas\n' > $(ASAN_BUILD)/lsan-python.supp
	@rm -rf $(SANITIZER_REPORTS) && mkdir -p $(SANITIZER_REPORTS)
	@LD_PRELOAD="$(ASAN_PRELOAD)" ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:malloc_context_size=4:fast_unwind_on_malloc=0:log_path=$(SANITIZER_REPORTS)/asan \
	  LSAN_OPTIONS=suppressions=$(abspath $(ASAN_BUILD))/lsan-python.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:log_path=$(SANITIZER_REPORTS)/ubsan \
	  PYTHONPATH=$(abspath $(ASAN_BUILD))/pkg $(PY) -m pytest -q -n $(JOBS) -p no:cacheprovider tests/test_hardening.py python/tests plugins/tests; \
	  rc=$$?; for f in $(SANITIZER_REPORTS)/*; do [ -e "$$f" ] || continue; echo "sanitizer report $$f:"; cat "$$f"; rc=1; done; exit $$rc

# The libFuzzer targets of fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer),
# each run FUZZ_SECONDS over its corpus; fails on any finding.
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) ./scripts/fuzz.sh

# pip shows the build's own output only when verbose: with -v the compile (a minute or two)
# shows its progress, CMake's configuration and then Ninja's [n/N] lines.
install: setup-demo
	@$(PY) -m pip install -v --no-build-isolation .

demo: install
	@$(PY) examples/demo.py $(ARGS)

bench: setup
	@$(CMAKE) -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BUILD_BENCH=ON -DTESSALINE_BUILD_TESTS=OFF -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) >/dev/null
	@$(CMAKE) --build build-bench -j $(JOBS)
	@$(PY) bench/run_bench.py --build build-bench $(BENCH_ARGS)
	@$(PY) bench/long_windows.py --build build-bench
	@$(PY) bench/hostile_columns.py --build build-bench
	@$(PY) bench/regime_powers.py --build build-bench
	@$(PY) bench/binding.py --build build-bench $(BINDING_ARGS)
	@$(PY) bench/binding_costs.py --build build-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench
