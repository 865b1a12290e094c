# Front door: every target installs what is missing first, then builds.
BUILD ?= build
JOBS ?= $(shell nproc)
# CI builds with warnings as errors; elsewhere a new compiler's new warning must not stop a build.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

CMAKE_OPTIONS = -DMODFLASH_WERROR=$(WERROR)

.PHONY: setup build test run demo clean format

setup:
	@./scripts/setup.sh

# $(call configure,DIR,OPTIONS): configures DIR when it has no build yet or was made with other
# options; otherwise Ninja reconfigures by itself when a CMakeLists.txt changes.
define configure
	@if ! [ -f $(1)/build.ninja ] || ! echo '$(2)' | cmp -s - $(1)/make-options; then \
	  cmake -S . -B $(1) -G Ninja $(2) >/dev/null && echo '$(2)' >$(1)/make-options; \
	fi
endef

build: setup
	$(call configure,$(BUILD),$(CMAKE_OPTIONS))
	@cmake --build $(BUILD) -j $(JOBS)
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

test: build
	@./scripts/run-tests.sh $(BUILD)

run: build
	@./scripts/run-window.sh $(BUILD)

demo: build
	@./scripts/demo.sh $(BUILD)

# Formats every C++ file in place with the tree's .clang-format.
format:
	@./scripts/setup.sh clang-format
	@./scripts/check-format.sh --apply

clean:
	rm -rf $(BUILD)
