# Front door: every target installs what is missing first, then builds.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test run demo clean format

setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja:
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: setup $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@./scripts/run-tests.sh $(BUILD)

run: build
	@./scripts/run-window.sh $(BUILD)

# Formats every C++ file in place with the tree's .clang-format.
format:
	@./scripts/setup.sh clang-format
	@./scripts/check-format.sh --apply

clean:
	rm -rf $(BUILD)

demo: build
	@./scripts/demo.sh $(BUILD)
