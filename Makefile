# The two commands a newcomer needs: `make test` and `make demo`. Both
# install what is missing, configure, build and run.
JOBS ?= $(shell nproc)

.PHONY: all deps host asan test test-host test-asan demo install package bench fuzz coverage clean

all: host

deps:
	@./tools/install-deps.sh

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test-host: host
	ctest --preset host

test-asan: asan
	ctest --preset asan

# Every test, plain and under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-host test-asan

# Only what the demo runs: the cfgdb program, and with it the module's PE32
# image and the boot stub for its IA-32 run; no test target. Its own build
# folder, at -O1 and without debug information, so a fresh clone shows the
# demo quickly; the firmware keeps its own flags there too.
demo: deps
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target cfgdb
	./tools/demo.sh build/demo

# The plain build installed below PREFIX (default /usr/local), or staged
# below DESTDIR/PREFIX for a packager: bin/cfgdb, the firmware in
# lib/cfgdb, the headers, manual pages and documents (docs/install.md).
PREFIX ?= /usr/local
install: host
	DESTDIR="$(DESTDIR)" cmake --install build/host --prefix "$(PREFIX)" --strip

# The Debian package of the plain build, in build/host/package/, which
# lintian must find free of errors.
package: host
	@./tools/install-deps.sh lintian dpkg-dev
	rm -rf build/host/package
	cd build/host && cpack --config CPackConfig.cmake
	lintian --fail-on error build/host/package/*.deb

bench: host
	@if [ -d build/host/bench ]; then ./tools/bench.sh build/host; else echo "no benchmarks built"; fi

# Each fuzzer for FUZZ_SECONDS in its own clang build folder (fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run.sh

# Line and branch coverage of the module, the script player, the simulator,
# the image builder and the tools from the tests that make test runs, in a
# build folder of its own (build/coverage: gcov counters, no firmware
# object). Counters from an earlier run are cleared first.
coverage:
	@./tools/install-deps.sh gcovr
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage -j $(JOBS)
	find build/coverage -name '*.gcda' -delete
	ctest --preset coverage
	JOBS=$(JOBS) ./tools/coverage.sh build/coverage

clean:
	rm -rf build
