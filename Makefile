# Quick start: `make demo` builds the tool and the example and runs them on the
# bundled sample;
# `make test` builds and runs every suite, optimised and again under ASan+UBSan,
# each also with every kernel forced; `make test-portable` builds without the
# SSE2 and AVX2 kernels and runs every suite (but the pip build, which ignores
# the build's options, and the SLURM workflow: `make test` has them).
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
RELEASE := $(BUILD)/release
ASAN    := $(BUILD)/asan
PORTABLE := $(BUILD)/portable
BENCHB  := $(BUILD)/bench
DEMO    := $(BUILD)/demo
DEMOB   := $(BUILD)/demo-build
FUZZB   := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all release asan demo test test-release test-asan test-portable bench fuzz clean deps-demo deps-test

# The Debian packages each target needs (deps/debian-packages): installed with
# apt-get when run as root, otherwise named with the line that installs them.
deps-demo:
	@bash deps/check.sh build
deps-test:
	@bash deps/check.sh build test python

# ctest, then the reason of every skipped test, which ctest's summary leaves out.
run-ctest = cd $(1) && $(2) ctest --output-on-failure -j $(JOBS); status=$$?; \
  bash $(CURDIR)/tests/skip-reasons.sh .; exit $$status

all: release

release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(RELEASE) -j $(JOBS)

asan:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOL_SANITIZE=ON -DPACKTOOL_TEST_FORCED_KERNELS=OFF \
	  -DPACKTOOL_TEST_WORKFLOW_ON_SLURM=OFF
	$(CMAKE) --build $(ASAN) -j $(JOBS)

# Only the tool and the example program, without tests (no GoogleTest needed);
# each command's standard error is shown apart from the data it writes.
demo: deps-demo
	$(CMAKE) -S . -B $(DEMOB) -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF
	$(CMAKE) --build $(DEMOB) -j $(JOBS) --target packtool setSummary
	@rm -rf $(DEMO) && mkdir -p $(DEMO)/sets
	@echo "== squash examples/sample.fa into $(DEMO)/sets (progress on standard error)"
	$(DEMOB)/packtool $(DEMO)/sets examples/sample.fa
	@ls -l $(DEMO)/sets
	@echo "== record index $(DEMO)/sets/sample.fa.idx"
	@cat $(DEMO)/sets/sample.fa.idx
	@echo "== size report: standard output"
	@$(DEMOB)/packtool -q $(DEMO)/sets
	@echo "== unsquash: standard output to $(DEMO)/sample.fa, standard error to $(DEMO)/unsquash.err"
	$(DEMOB)/packtool $(DEMO)/sets/sample.fa >$(DEMO)/sample.fa 2>$(DEMO)/unsquash.err
	@echo "-- first lines of $(DEMO)/sample.fa"
	@head -n 8 $(DEMO)/sample.fa
	@echo "-- $(DEMO)/unsquash.err"
	@cat $(DEMO)/unsquash.err
	@echo "== the library: examples/setSummary.cpp (standard output only)"
	@$(DEMOB)/setSummary $(DEMO)/sets/sample.fa 2>/dev/null

test: test-release test-asan

test-release: deps-test release
	$(call run-ctest,$(RELEASE),)

test-asan: deps-test asan
	$(call run-ctest,$(ASAN),ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

test-portable: deps-test
	$(CMAKE) -S . -B $(PORTABLE) -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_SIMD=OFF -DPACKTOOL_TEST_FORCED_KERNELS=OFF \
	  -DPACKTOOL_TEST_PIP_INSTALL=OFF -DPACKTOOL_TEST_WORKFLOW_ON_SLURM=OFF
	$(CMAKE) --build $(PORTABLE) -j $(JOBS)
	$(call run-ctest,$(PORTABLE),)

bench:
	$(CMAKE) -S . -B $(BENCHB) -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF -DPACKTOOL_BENCH=ON
	$(CMAKE) --build $(BENCHB) -j $(JOBS)
	BENCH_BUILD=$(BENCHB) bash bench/run.sh

# Each harness runs FUZZ_SECONDS, growing a working corpus under the build tree
# from its seeds in fuzz/corpus/<Name>Fuzz/; a finding is saved as
# $(FUZZB)/fuzz/<Name>Fuzz.crash-* (minimise it and add it to the seeds).
fuzz:
	CXX=clang++ $(CMAKE) -S . -B $(FUZZB) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOL_TESTS=OFF -DPACKTOOL_FUZZ=ON
	$(CMAKE) --build $(FUZZB) -j $(JOBS)
	for h in $(FUZZB)/fuzz/*Fuzz; do mkdir -p $$h.corpus && \
	  $$h -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$$h. $$h.corpus fuzz/corpus/$$(basename $$h) || exit 1; done

clean:
	rm -rf $(BUILD)
