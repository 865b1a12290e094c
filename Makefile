# Front door: every target installs what is missing first, then builds.
BUILD ?= build
# The sanitizer build: `make test SANITIZE=1`, and CI's second pass after the normal tests.
SAN_BUILD ?= build-san
JOBS ?= $(shell nproc)
# CI builds with warnings as errors; elsewhere a new compiler's new warning must not stop a build.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

# The Windows pass joins `make test` where a Qt for Windows is at hand: the prebuilt copy beside
# the clone (always in CI), or one scripts/build-qt-windows.sh has put in its cache.
WINDOWS_QT = $(wildcard ../shared/qt-windows/qt6.4.2-mingw64-posix.tar.xz $(or $(MODFLASH_WINDOWS_CACHE),$(HOME)/.cache/modflash/windows-x64)/qt.stamp)

# The directory that run, demo and clean mean.
DIR = $(if $(filter 1,$(SANITIZE)),$(SAN_BUILD),$(BUILD))

# A compiler cache, where one is installed, makes rebuilds in several work trees cheap.
LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CMAKE_OPTIONS = -DMODFLASH_WERROR=$(WERROR) $(LAUNCHER)
# Unoptimised, which compiles faster and hardly slows these tests, and with assertions on.
SAN_CMAKE_OPTIONS = -DMODFLASH_WERROR=$(WERROR) $(LAUNCHER) -DMODFLASH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

# Fuzzing with clang's libFuzzer: `make fuzz FUZZ_SECONDS=600` runs each target that long;
# `make test` runs each for FUZZ_TEST_SECONDS (scripts/fuzz.sh, build-fuzz/).
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 20

.PHONY: setup build test run demo clean format san-build san-test package fuzz

setup:
	@./scripts/setup.sh

# $(call configure,DIR,OPTIONS): configures DIR when it has no build yet or was made with other
# options; otherwise Ninja reconfigures by itself when a CMakeLists.txt changes.
define configure
	@if ! [ -f $(1)/build.ninja ] || ! echo '$(2)' | cmp -s - $(1)/make-options; then \
	  cmake -S . -B $(1) -G Ninja $(2) >/dev/null && echo '$(2)' >$(1)/make-options; \
	fi
endef

ifeq ($(SANITIZE),1)
build: san-build
test: san-test
else
build: setup
	$(call configure,$(BUILD),$(CMAKE_OPTIONS))
	@cmake --build $(BUILD) -j $(JOBS)
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

# The tests of the build, the short fuzz pass, the Windows pass where a Qt for Windows is at
# hand, and in CI the sanitizer pass; the later passes build while the first runs.
test: build
	@JOBS=$(JOBS) WERROR=$(WERROR) FUZZ_TEST_SECONDS=$(FUZZ_TEST_SECONDS) WINDOWS_PACKAGES="$(WINDOWS_PACKAGES)" \
	  WINDOWS_TEST_BUILD=$(WINDOWS_TEST_BUILD) ./scripts/test-all.sh $(BUILD) \
	  $(if $(WINDOWS_QT),1,0) $(if $(filter true,$(CI)),1,0)
endif

# Builds what the sanitizer pass runs, no more.
san-build: setup
	$(call configure,$(SAN_BUILD),$(SAN_CMAKE_OPTIONS))
	@JOBS=$(JOBS) ./scripts/run-tests.sh $(SAN_BUILD) --sanitize --build-only

san-test: san-build
	@./scripts/run-tests.sh $(SAN_BUILD) --sanitize

fuzz: setup
	@JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SECONDS)

run: build
	@./scripts/run-window.sh $(DIR)

# `make demo STATIONS=3`: three modules updated at once, one serial port each.
STATIONS ?= 1
demo: build
	@STATIONS='$(STATIONS)' ./scripts/demo.sh $(DIR)

# The Debian package, from the normal build: BUILD/package/modflash_VERSION_ARCH.deb.
package: build
	@./scripts/setup.sh help2man
	@./scripts/package-files.sh $(BUILD)
	@cd $(BUILD) && cpack -G DEB >/dev/null && echo "package: $$(ls $$(pwd)/package/*.deb)"

# Formats every C++ file in place with the tree's .clang-format.
format:
	@./scripts/setup.sh clang-format
	@./scripts/check-format.sh --apply

clean:
	rm -rf $(DIR)

# The Windows build (mingw-w64) and its tests under wine; README, "Windows".
WINDOWS_BUILD ?= build-windows
WINDOWS_TEST_BUILD ?= build-windows-test
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix wine wine64 socat zip
.PHONY: windows test-windows
windows:
	@./scripts/setup.sh $(WINDOWS_PACKAGES)
	@JOBS=$(JOBS) WERROR=$(WERROR) ./scripts/build-windows.sh $(WINDOWS_BUILD)

test-windows:
	@./scripts/setup.sh $(WINDOWS_PACKAGES)
	@JOBS=$(JOBS) WERROR=$(WERROR) ./scripts/test-windows.sh $(WINDOWS_TEST_BUILD)
