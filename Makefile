# The README's commands. Every target installs what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure web build test test-web test-asan bench run run-bridge-host fuzz fuzz-smoke clean

deps:
	@scripts/install-deps

configure: deps web
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

# The web front end, built into desktop/dist, which the desktop build embeds.
web: deps
	npm --prefix desktop/web run build

build: configure web
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-web

# The front end's unit tests, then its browser tests in Debian's Chromium.
test-web: deps
	npm --prefix desktop/web test
	npm --prefix desktop/web run test:ui

# The same tests once more under AddressSanitizer and UBSan, in their own folder.
test-asan: deps web
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVANTORIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	npm --prefix desktop/web run bench

# The desktop application (needs a graphical session; without one it says so
# and ends).
run: build
	$(BUILD)/desktop/vantorix-desktop $(ARGS)

# The bridge alone, printing events on stdout: a developer tool.
run-bridge-host: build
	$(BUILD)/tools/vantorix-bridge-host $(ARGS)

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 4
# Each target with its seed folder and dictionary: fuzz/<name>_fuzz.cpp,
# fuzz/seeds-<name>/ (the wire's are in fuzz/seeds/), fuzz/<name>.dict.
FUZZ_TARGETS ?= bridge_wire cloud_reply event_stream frontend_command terminal_files

# The fuzz build needs no front end of its own: it carries the test page.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTORIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVANTORIX_WEB_DIST=$(CURDIR)/desktop/tests/app/fixture_dist $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

# A few seconds of each fuzzer from its seeds; new inputs go to the build
# folder, never into the seed folders.
fuzz-smoke: fuzz
	@set -e; for t in $(FUZZ_TARGETS); do \
	  seeds=fuzz/seeds-$$(echo $$t | tr _ -); [ $$t = bridge_wire ] && seeds=fuzz/seeds; \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$t; \
	  echo "== $$t"; \
	  $(FUZZ_BUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -dict=fuzz/$$t.dict \
	    $(FUZZ_BUILD)/corpus-$$t $$seeds; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) desktop/dist
