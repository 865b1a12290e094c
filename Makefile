# Front door: every target installs what is missing first, then builds.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test run demo clean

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

clean:
	rm -rf $(BUILD)

demo: build
	@./scripts/demo.sh $(BUILD)
