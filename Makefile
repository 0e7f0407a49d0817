# Quick start: `make demo` builds the tool and runs it on the bundled sample;
# `make test` builds and runs every suite, optimised and again under ASan+UBSan.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake
RELEASE := $(BUILD)/release
ASAN    := $(BUILD)/asan
BENCHB  := $(BUILD)/bench
DEMO    := $(BUILD)/demo
FUZZB   := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all release asan demo test test-release test-asan bench fuzz clean

all: release

release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(RELEASE) -j $(JOBS)

asan:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOL_SANITIZE=ON
	$(CMAKE) --build $(ASAN) -j $(JOBS)

demo: release
	@rm -rf $(DEMO) && mkdir -p $(DEMO)
	@echo "== squash examples/sample.fa into $(DEMO)"
	$(RELEASE)/packtool $(DEMO) examples/sample.fa
	@ls -l $(DEMO)
	@echo "== record index"
	@cat $(DEMO)/sample.fa.idx
	@echo "== size report"
	$(RELEASE)/packtool $(DEMO)
	@echo "== unsquash (first lines)"
	$(RELEASE)/packtool $(DEMO)/sample.fa | head -n 8

test: test-release test-asan

test-release: release
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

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
