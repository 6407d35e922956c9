# Entry points for developers and CI.
#   make test   install dependencies, configure, build, run unit and e2e tests,
#               link every deliverable (and LTO_TEST_PROGRAMS) with LTO (ODR
#               checks), run each fuzz target
#   make bench  build and run the benchmarks (BENCH_RUNS=5: five runs in a row and
#               each goal's figure in every run; BENCH_TESTS=<regex>: only those)
#   make demo   build and open the demo classroom
#   make asan / make tsan   the same tests under the sanitizers
#   make stress run every test program whole once, then the unit and e2e tests
#               many times in parallel under load
#   make fuzz   build the fuzz preset and run the targets from their corpus side by
#               side, one per core, within FUZZ_SECONDS of wall-clock time

PRESET ?= default
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)
FUZZ_SECONDS ?= 300
# make stress: how many tests run at once, and how often each runs (it stops at
# a test's first failure).
STRESS_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
STRESS_REPEAT ?= 20

.PHONY: deps configure build test run-tests stress lto-check bench demo asan tsan lto fuzz clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# Every shipped binary, linked with link-time optimisation so that the linker
# sees whole programs and reports one-definition-rule clashes.
DELIVERABLES ?= Corvane zarnclient Quillet Mirabel Prandel ambrel Cardew Sorbel Bexley VantorMedia lumeth Dravik gimbrel kxplayer orvath platform_gui_thread rendle tindle vantor_voice launcher Wystan brenlow zegoavkit fennick hollin teskin

test: run-tests
	$(MAKE) lto-check
	$(MAKE) fuzz

# Each test runs once: a test that fails once is a fault to find.
run-tests: build
	ctest --preset $(PRESET) -j $(CTEST_JOBS) -L 'unit|e2e'

# Not part of make test: every test program run whole once (all its tests in
# one process, which brings out state one test leaves for the next and faults
# at exit), then the whole suite STRESS_REPEAT times, twice as many tests as
# cores at once, stopping at the first run with a failure, to bring out timing
# faults. A failure is never run again: it is a fault to find.
stress: build
	bash scripts/run-stress.sh $(PRESET) $(STRESS_JOBS) $(STRESS_REPEAT)

# Beside the deliverables, test programs whose one link holds a library of
# ours with the shared test support libraries (the updater's library with the
# end-to-end fixture, the log-service sink and the loopback servers).
LTO_TEST_PROGRAMS ?= prandel_runner_test

lto-check: deps
	cmake --preset lto
	cmake --build --preset lto -j $(JOBS) --target $(DELIVERABLES) $(LTO_TEST_PROGRAMS)

BENCH_RUNS ?= 1
BENCH_TESTS ?=
bench: build
	BENCH_RUNS='$(BENCH_RUNS)' BENCH_TESTS='$(BENCH_TESTS)' bash scripts/run-benchmarks.sh build/$(PRESET)

demo: build
	bash scripts/run-demo.sh build/$(PRESET)

asan:
	$(MAKE) run-tests PRESET=asan

tsan:
	$(MAKE) run-tests PRESET=tsan

# New findings land in build/fuzz/findings; keep the ones worth keeping in the
# target's corpus folder (see scripts/run-fuzzers.sh), where the normal build
# replays them.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target zarn_fuzzers
	bash scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

lto:
	$(MAKE) build PRESET=lto

clean:
	rm -rf build
