# Entry points for developers and CI.
#   make test   install dependencies, configure, build, run unit and e2e tests
#   make bench  build and run the benchmarks
#   make demo   build and open the demo classroom
#   make asan / make tsan   the same tests under the sanitizers

PRESET ?= default
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: deps configure build test bench demo asan tsan lto clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(CTEST_JOBS) -L 'unit|e2e'

bench: build
	bash scripts/run-benchmarks.sh build/$(PRESET)

demo: build
	bash scripts/run-demo.sh build/$(PRESET)

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

lto:
	$(MAKE) build PRESET=lto

clean:
	rm -rf build
