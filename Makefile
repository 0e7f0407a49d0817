# Quick start: `make demo` builds the tool and the example and runs them on the
# bundled sample;
# `make test` builds and runs every suite, optimised and again under ASan+UBSan,
# each also with every kernel forced; `make test-portable` builds without the
# SSE2 and AVX2 kernels and runs every suite (but the pip build, which ignores
# the build's options, and the SLURM workflow: `make test` has them);
# `make test-clang` builds with clang, stricter warnings as errors and the
# library shared, and runs every suite; `make test-ci` is all of these, what
# .ci/run runs.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
RELEASE := $(BUILD)/release
ASAN    := $(BUILD)/asan
PORTABLE := $(BUILD)/portable
CLANG   := $(BUILD)/clang
BENCHB  := $(BUILD)/bench
DEMO    := $(BUILD)/demo
DEMOB   ?= $(BUILD)/demo-build
FUZZB   := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
# A build made beside another build and its tests compiles at idle priority
# (cmake/beside.sh): it takes only the processors they leave free (a build's
# configure and links, tests that wait on a lock, a child or a scheduler, a
# run's last few tests), they run as fast as alone, and once they are done it
# goes on at normal priority.
BESIDE  := bash $(CURDIR)/cmake/beside.sh

.PHONY: all release asan portable clang demo test test-release test-asan test-portable test-clang test-ci bench fuzz \
  clean deps-demo deps-test ctest-release ctest-asan ctest-portable ctest-clang asan-beside portable-beside clang-beside \
  bench-beside bench-build release-tested test-asan-beside test-portable-beside test-clang-beside demo-after

# The Debian packages each target needs (deps/debian-packages): installed with
# apt-get when run as root, otherwise named with the line that installs them.
deps-demo:
	@bash deps/check.sh build
deps-test:
	@bash deps/check.sh build test python

# ctest, then the reason of every skipped test, which ctest's summary leaves out.
# No make job server reaches the tests or the builds: they are given their own -j.
run-ctest = cd $(1) && MAKEFLAGS= $(2) ctest --output-on-failure -j $(JOBS); status=$$?; \
  bash $(CURDIR)/tests/skip-reasons.sh .; [ $$status = 0 ] || $(BESIDE) stop $(abspath $(BUILD)); exit $$status
build-in = MAKEFLAGS= $(CMAKE) --build $(1) -j $(JOBS)
# $(call beside,TARGET): make TARGET beside the other steps; its output is
# kept in $(BUILD)/TARGET.log, shown by the step that uses the build (at once,
# with the failure, when it fails). $(call hurry,TARGET): the step it ran
# beside is done.
beside = +@mkdir -p $(BUILD) && $(BESIDE) run $(BUILD)/$(1) $(BUILD)/$(1).log $(MAKE) --no-print-directory $(1)
hurry = @$(BESIDE) hurry $(BUILD)/$(1)
show-log = @echo "== make $(1), made beside the steps before, said:"; cat $(BUILD)/$(1).log

all: release

release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	$(call build-in,$(RELEASE))

# Line tables only (-g1): a sanitizer's report still names every frame, the
# inlined ones too, and the build takes 30% less compiling.
asan:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  -DPACKTOOL_SANITIZE=ON -DPACKTOOL_TEST_FORCED_KERNELS=OFF -DPACKTOOL_TEST_WORKFLOW_ON_SLURM=OFF
	$(call build-in,$(ASAN))

portable:
	$(CMAKE) -S . -B $(PORTABLE) -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_SIMD=OFF -DPACKTOOL_TEST_FORCED_KERNELS=OFF \
	  -DPACKTOOL_TEST_PIP_INSTALL=OFF -DPACKTOOL_TEST_WORKFLOW_ON_SLURM=OFF
	$(call build-in,$(PORTABLE))

# clang, stricter warnings as errors, the library shared: every suite, the
# install and consumer builds among them (the pip build is make test's: it
# uses its own options and compiler whatever the build's, and so is the SLURM
# workflow test, which does not test how the tool was built). Its fuzz harnesses
# are also linked and run once as libFuzzer binaries, so that they do not rot
# without a fourth, instrumented build of the library (that is `make fuzz`).
clang:
	CXX=clang++ $(CMAKE) -S . -B $(CLANG) -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_WERROR=ON -DBUILD_SHARED_LIBS=ON \
	  -DPACKTOOL_TEST_FORCED_KERNELS=OFF -DPACKTOOL_FUZZ_LINK=ON -DPACKTOOL_TEST_PIP_INSTALL=OFF \
	  -DPACKTOOL_TEST_WORKFLOW_ON_SLURM=OFF
	$(call build-in,$(CLANG))

# Only the tool and the example program, without tests (no GoogleTest needed);
# each command's standard error is shown apart from the data it writes.
# DEMOB=$(RELEASE) runs them from the optimised test build as it is
# configured, where make test has built them already.
demo: deps-demo
	$(if $(filter $(RELEASE),$(DEMOB)),,$(CMAKE) -S . -B $(DEMOB) -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF)
	MAKEFLAGS= $(CMAKE) --build $(DEMOB) -j $(JOBS) --target packtool setSummary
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

ctest-release:
	$(call run-ctest,$(RELEASE),)
ctest-asan:
	$(call run-ctest,$(ASAN),ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
ctest-portable:
	$(call run-ctest,$(PORTABLE),)
ctest-clang:
	$(call run-ctest,$(CLANG),)

test-release: deps-test release
	$(MAKE) --no-print-directory ctest-release
test-asan: deps-test asan
	$(MAKE) --no-print-directory ctest-asan
test-portable: deps-test portable
	$(MAKE) --no-print-directory ctest-portable
test-clang: deps-test
	bash deps/check.sh ci
	$(MAKE) --no-print-directory clang
	$(MAKE) --no-print-directory ctest-clang

# The optimised build and its tests, the ASan build compiling beside them,
# then the ASan build's tests.
test: deps-test
	$(MAKE) --no-print-directory -j 2 test-asan-beside

# What .ci/run runs once the packages are there: make test, test-portable and
# test-clang, the demo from the optimised build, and the benchmarks compiled
# (into the optimised build, whose library is built already) so that they do
# not rot. The tests run one build at a time; the builds after the optimised
# one compile one at a time beside it and the tests.
test-ci: deps-test
	bash deps/check.sh ci
	$(MAKE) --no-print-directory -j 3 demo-after

asan-beside:
	$(call beside,asan)
portable-beside: | asan-beside
	$(call beside,portable)
clang-beside: | portable-beside
	$(call beside,clang)
# The benchmarks join the optimised build once its tests are done.
bench-beside: | clang-beside release-tested
	$(call beside,bench-build)
bench-build:
	$(CMAKE) -S . -B $(RELEASE) -DPACKTOOL_BENCH=ON
	$(call build-in,$(RELEASE))
# Each build's tests, once the tests before are done and the build made.
release-tested: test-release
	$(call hurry,asan)
test-asan-beside: asan-beside | release-tested
	$(call show-log,asan)
	$(MAKE) --no-print-directory ctest-asan
	$(call hurry,portable)
test-portable-beside: portable-beside | test-asan-beside
	$(call show-log,portable)
	$(MAKE) --no-print-directory ctest-portable
	$(call hurry,clang)
test-clang-beside: clang-beside | test-portable-beside
	$(call show-log,clang)
	$(MAKE) --no-print-directory ctest-clang
	$(call hurry,bench-build)
demo-after: bench-beside | test-clang-beside
	$(call show-log,bench-build)
	$(MAKE) --no-print-directory demo DEMOB=$(RELEASE)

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
