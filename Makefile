# The two commands a newcomer needs: `make run` and `make test`. Both install what they need first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)
CONFIGURE = cmake --preset $(1) -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR) > /dev/null
FUZZ_SECONDS ?= 60

.PHONY: run test test-unit test-asan test-tsan bench fuzz fuzz-build bootstrap clean

bootstrap:
	@bash scripts/bootstrap

# Builds and starts the program: on a desktop its window (and tray item); on a machine without a
# display a virtual one, a local receiver the window connects, and a picture of the window saved
# as build/tarn-display-window.png (see the README).
run: bootstrap
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn-display tarn-send tarn-receiver tarn-motion
	@if [ -n "$${DISPLAY:-}" ]; then ./build/release/src/app/tarn-display; \
	else bash scripts/window-demo build/release $(CURDIR)/build/tarn-display-window.png; fi

# The README's pictures of the window (docs/window-en.png, docs/window-zh-Hans.png).
.PHONY: screenshots
screenshots: bootstrap
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn-display tarn-receiver tarn-motion
	@bash scripts/screenshots build/release

# Every test: unit, integration (real processes, files, daemons) and fuzz-corpus replays.
test: bootstrap
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS)
	@ctest --preset release -j $(JOBS)

# The Debian package of the release build: build/release/tarn-display_VERSION_ARCH.deb.
.PHONY: package
package: bootstrap
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn-display tarn-send tarn-receiver tarn_package_files
	@cd build/release && cpack > cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' build/release/cpack.log

# Unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer. Qt,
# GLib and the other system libraries are not built with ThreadSanitizer, so it is told to ignore
# the allocations and copies they make (ignore_noninstrumented_modules): memory that Qt's worker
# threads take over from the GUI thread through Qt's own atomics would otherwise show as races.
test-asan: bootstrap
	@$(call CONFIGURE,asan-ubsan)
	@cmake --build --preset asan-ubsan -j $(JOBS) --target tarn_unit_tests
	@ctest --preset asan-ubsan -j $(JOBS)

test-tsan: bootstrap
	@$(call CONFIGURE,tsan)
	@cmake --build --preset tsan -j $(JOBS) --target tarn_unit_tests
	@ctest --preset tsan -j $(JOBS)

bench: bootstrap
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn_benches
	@for b in tarn_bench tarn_encoder_bench tarn_capture_bench tarn_receiver_bench; do ./build/release/bench/$$b || exit 1; done

# tarn-send against ffmpeg end to end on a virtual display (bench/e2e-compare; BENCH_E2E_ARGS adds options).
.PHONY: bench-e2e
bench-e2e:
	@bash scripts/bootstrap bench
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn-send tarn-receiver tarn-motion
	@bench/e2e-compare build/release $(BENCH_E2E_ARGS)

# Real-time figures of whole sessions (frame rate, keyframe answers, replay, redial, end of a
# refused session) that the integration tests no longer time; BENCH_SESSION_ARGS adds options.
.PHONY: bench-session
bench-session:
	@bash scripts/bootstrap bench
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn-send tarn-receiver tarn-motion
	@python3 bench/session_figures.py build/release $(BENCH_SESSION_ARGS)

# Real-time figures of tarn-display --headless connecting by itself (attach to first picture, the
# gaps of a cable-to-Wi-Fi handover and back, CPU with three sessions); BENCH_CONTROLLER_ARGS adds
# options. The handover needs root for its private avahi-daemon and is skipped without it.
.PHONY: bench-controller
bench-controller: bootstrap
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn_controller_figures
	@./build/release/bench/tarn_controller_figures $(BENCH_CONTROLLER_ARGS)

# The soak: tarn-display --headless for SOAK_MINUTES (default 60; 5 for a quick check) against
# receivers on every transport while a driver pulls cables, kills receivers and restarts daemons;
# samples memory, descriptors, threads, X resources and RandR once a minute (bench/soak, README).
# Needs root. SOAK_ARGS adds options (--seed S, --out DIR).
SOAK_MINUTES ?= 60
.PHONY: soak
soak:
	@bash scripts/bootstrap bench
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS) --target tarn_soak
	@bench/soak build/release --minutes $(SOAK_MINUTES) $(SOAK_ARGS)

# The libFuzzer targets with clang, and only what they link (CI compiles them so that they cannot rot).
fuzz-build: bootstrap
	@$(call CONFIGURE,fuzz)
	@cmake --build --preset fuzz -j $(JOBS) --target tarn_fuzzers

# Runs each libFuzzer target for FUZZ_SECONDS from its corpus; findings land in fuzz-artifacts/.
# FUZZ_KEEP=1 merges the inputs that found new coverage into tests/fuzz/corpus/.
fuzz: fuzz-build
	@bash scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS) $(if $(FUZZ_KEEP),keep)

clean:
	rm -rf build
