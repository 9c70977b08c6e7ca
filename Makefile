# Set-up, build, demo and tests. `make demo` and `make test` do everything on a
# fresh Debian 12 machine as root, starting with the missing packages.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WEB := desktop/web

# The stages of `make test`, in this order; each is the target test-<stage>.
TEST_STAGES := unit asan fuzz web desktop package

# When the machine's Node.js is too old for the web tool chain, install-deps puts a pinned
# one here; from then on it comes first for every node, npm and npx below.
export LARKVANE_NODE_DIR := $(abspath $(BUILD))/node
export PATH := $(LARKVANE_NODE_DIR)/node_modules/.bin:$(PATH)

.PHONY: all deps web build build-asan build-fuzz demo run package test $(TEST_STAGES:%=test-%) clean FORCE

all: build

deps:
	@scripts/install-deps

# npm ci runs only when the lock file changed, the interface build only when one of its
# inputs did (a new or removed file changes its folder), or when dist/ is gone. Both stamps
# live in node_modules, so that a fresh install also rebuilds the interface.
WEB_INSTALLED := $(WEB)/node_modules/.larkvane-installed
WEB_BUILT := $(WEB)/node_modules/.larkvane-built
WEB_INPUTS := $(shell find $(WEB)/src $(WEB)/test $(WEB)/scripts $(WEB)/public $(WEB)/guide-media 2>/dev/null) \
  $(wildcard $(WEB)/desktop.html $(WEB)/vite.config.ts $(WEB)/tsconfig.json)

$(WEB_INSTALLED): $(WEB)/package-lock.json $(WEB)/package.json | deps
	cd $(WEB) && npm ci --no-audit --no-fund
	@touch $@

$(WEB_BUILT): $(WEB_INSTALLED) $(WEB_INPUTS) $(if $(wildcard $(WEB)/dist/desktop.html),,FORCE)
	cd $(WEB) && npm run build
	@touch $@

web: $(WEB_BUILT)

# A tree is configured when it is new or the Makefile changed; otherwise ninja reruns CMake
# itself when a CMake file changes.
$(BUILD)/build.ninja: Makefile | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(ASAN_BUILD)/build.ninja: Makefile | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKVANE_SANITIZE=ON

$(FUZZ_BUILD)/build.ninja: Makefile | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKVANE_FUZZ=ON

build: web $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: web $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# The Debian package, larkvane_<version>_<arch>.deb in the build tree.
package: build
	rm -f $(BUILD)/larkvane_*.deb
	cd $(BUILD) && cpack -G DEB

demo: build
	scripts/demo $(BUILD)
	@echo "Start the desktop program with: $(BUILD)/desktop/shell/larkvane (or make run)"

# Every stage runs, even after one failed; the run fails at the end, naming the failed stages.
test:
	+@scripts/test-stages $(BUILD)/test-logs $(TEST_STAGES)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	scripts/fuzz $(FUZZ_BUILD)

test-web: web
	cd $(WEB) && npx vitest run && node e2e/run.mjs

# The real window under a virtual display and a private session bus, whose daemons log to
# a file of their own. The test files are named one by one: newer Node.js takes a folder
# argument for a script to run.
test-desktop: build
	@mkdir -p $(BUILD)/test-results
	LARKVANE_BUILD=$(abspath $(BUILD)) LARKVANE_BUS_LOG=$(abspath $(BUILD))/test-results/session-bus.log \
	  timeout 900 dbus-run-session --dbus-daemon=$(CURDIR)/desktop/e2e/session-bus-daemon -- \
	  xvfb-run -a -s "-screen 0 1400x1000x24" node --test --test-concurrency=1 $(wildcard desktop/e2e/*.test.mjs)

# The package unpacked into a private root, its window under a virtual display.
test-package: package
	@mkdir -p $(BUILD)/test-results
	LARKVANE_BUILD=$(abspath $(BUILD)) LARKVANE_BUS_LOG=$(abspath $(BUILD))/test-results/session-bus.log \
	  timeout 900 dbus-run-session --dbus-daemon=$(CURDIR)/desktop/e2e/session-bus-daemon -- \
	  xvfb-run -a -s "-screen 0 1400x1000x24" node --test --test-concurrency=1 $(wildcard desktop/package/*.test.mjs)

run: build
	$(BUILD)/desktop/shell/larkvane

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB)/dist $(WEB_BUILT)
