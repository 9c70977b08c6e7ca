# Set-up, build, demo and tests. `make demo` and `make test` do everything on a
# fresh Debian 12 machine as root, starting with the missing packages.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WEB := desktop/web

.PHONY: all deps web build build-asan build-fuzz demo run test test-unit test-asan test-fuzz test-web test-desktop clean
.PHONY: package test-package

all: build

deps:
	scripts/install-deps

web:
	@if [ -f $(WEB)/package.json ]; then \
	  cd $(WEB) && npm ci --no-audit --no-fund && npm run build; \
	fi

build: deps web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps web
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKVANE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKVANE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# The Debian package, larkvane_<version>_<arch>.deb in the build tree.
package: build
	rm -f $(BUILD)/larkvane_*.deb
	cd $(BUILD) && cpack -G DEB

demo: build
	scripts/demo $(BUILD)
	@echo "Start the desktop program with: $(BUILD)/desktop/shell/larkvane (or make run)"

test: test-unit test-asan test-fuzz test-web test-desktop test-package

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	scripts/fuzz $(FUZZ_BUILD)

test-web: build
	@if [ -f $(WEB)/package.json ]; then cd $(WEB) && npm test; fi

# The real window under a virtual display and a private session bus.
test-desktop: build
	timeout 900 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" \
	  node --test --test-concurrency=1 desktop/e2e/

# The package unpacked into a private root, its window under a virtual display.
test-package: package
	LARKVANE_BUILD=$(abspath $(BUILD)) timeout 900 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" \
	  node --test --test-concurrency=1 desktop/package/

run: build
	$(BUILD)/desktop/shell/larkvane

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB)/dist
