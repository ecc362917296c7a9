# Front door of the build. Every target first installs missing Debian packages.
JOBS   ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

ASAN_DIR    := build/asan
TSAN_DIR    := build/tsan
RELEASE_DIR := build/release
FUZZ_DIR    := build/fuzz
FUZZ_SECONDS ?= 30

.PHONY: all deps test demo tsan release bench fuzz install format clean

all: test

deps:
	@bash scripts/install-deps.sh

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, warnings
# as errors.
test: deps
	cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DXQT_SANITIZE="address;undefined" -DXQT_BUILD_TESTS=ON -DXQT_WERROR=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Unit tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DXQT_SANITIZE=thread -DXQT_BUILD_TESTS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch "$$(uname -m)" -R ctest --output-on-failure -j $(JOBS) --timeout 900

release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DXQT_BUILD_TESTS=OFF -DXQT_BUILD_BENCH=ON -DXQT_BUILD_EXAMPLES=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The example program on the library's main road, then the short examples.
EXAMPLES := download_example service_example json_xml_example xmpp_example
demo: release
	$(RELEASE_DIR)/examples/xqt_demo
	@for e in $(EXAMPLES); do echo "== $$e"; $(RELEASE_DIR)/examples/xqt_$$e || exit 1; done

# Benchmarks, each against its peer in the same run.
bench: release
	@for b in $(RELEASE_DIR)/bench/xqt_bench_*; do echo "== $$b"; "$$b" || exit 1; done

# libFuzzer targets (Debian's clang), each run for FUZZ_SECONDS; not part of
# test. New inputs collect in build/fuzz/corpus/<target>; a seed folder
# tests/fuzz/corpus/<target> is read when present.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DXQT_SANITIZE="address;undefined" \
	  -DXQT_BUILD_FUZZ=ON -DXQT_BUILD_TESTS=OFF -DXQT_BUILD_EXAMPLES=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target xqt_fuzz
	@for f in $(FUZZ_DIR)/tests/fuzz/xqt_fuzz_*; do \
	  name=$$(basename $$f); echo "== $$name"; mkdir -p $(FUZZ_DIR)/corpus/$$name; \
	  seeds=; [ -d tests/fuzz/corpus/$$name ] && seeds=tests/fuzz/corpus/$$name; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/$$name- $(FUZZ_DIR)/corpus/$$name $$seeds || exit 1; \
	done

install: release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build
