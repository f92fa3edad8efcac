# Thin wrapper over CMake for the README's commands.
BUILD ?= build
JOBS  ?= 2

.PHONY: all deps test-deps package-deps build run install package test bench sanitize clean

all: build

deps:
	@scripts/install-deps.sh

test-deps:
	@scripts/install-deps.sh test

package-deps:
	@scripts/install-deps.sh package

# The configure step runs every time: it takes a second when nothing
# changed, picks up test packages installed since, and a configure that
# failed or was interrupted is simply done again. REQUIRE_CHECKS=ON makes
# missing test or benchmark packages an error instead of leaving them out.
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release --log-level=NOTICE \
            -DKORVALE_REQUIRE_CHECKS=$(1)

# The program and its painting, nothing else.
build: deps
	$(call configure,OFF)
	cmake --build $(BUILD) -j $(JOBS) --target korvale

run: build
	$(BUILD)/korvale --windowed

# The program and its painting in $(PREFIX)/lib/korvale, the link
# $(PREFIX)/bin/korvale, the manual page; DESTDIR stages it elsewhere.
PREFIX ?= /usr/local

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian source and binary packages, built by dpkg-buildpackage from
# debian/, as $(BUILD)/korvale_<version>_<arch>.deb and .changes (with the
# .dsc and the rest beside them). Built again only when a source file
# changed since: scripts/check_package.sh and scripts/check_hosts.sh both
# ask for it, and a build takes minutes.
PACKAGE_VERSION := $(shell sed -n '1s/^korvale (\(.*\)).*/\1/p' debian/changelog)
PACKAGE_CHANGES = $(BUILD)/korvale_$(PACKAGE_VERSION)_$(shell dpkg --print-architecture).changes
PACKAGE_SOURCES = $(wildcard $(shell git ls-files --cached --others --exclude-standard 2>/dev/null))

package: package-deps $(PACKAGE_CHANGES)

$(PACKAGE_CHANGES): $(PACKAGE_SOURCES)
	JOBS=$(JOBS) scripts/build_package.sh $(BUILD)

test: test-deps
	$(call configure,ON)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Medians of interleaved repetitions, so that other work on the machine
# disturbs every benchmark alike; ends with the ratios.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
              --benchmark_report_aggregates_only=true

bench: test-deps
	$(call configure,ON)
	cmake --build $(BUILD) -j $(JOBS) --target korvale_bench
	$(BUILD)/bench/korvale_bench $(BENCH_ARGS)

# The whole test suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end tests run the sanitized
# program. Any report aborts the process that made it. Leaks are suppressed
# only inside the system's libraries (tests/lsan.supp). Mesa's EGL, which
# SDL's offscreen driver loads when it can, leaks from a library SDL has
# unloaded by the exit, where no suppression can name it; SDL is pointed
# at no EGL library here, and that driver works without one. SDL's Wayland
# driver does not, so the Wayland tests skip themselves here.
ASAN_BUILD ?= build-asan
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
                UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1 \
                LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
                SDL_VIDEO_EGL_DRIVER=no-egl-under-the-sanitizers

sanitize: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=NOTICE \
	      -DKORVALE_SANITIZE=ON -DKORVALE_BENCH=OFF -DKORVALE_REQUIRE_CHECKS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
