# The two commands of the README: `make run` and `make test`; `make install`
# puts the application into PREFIX (the user's ~/.local unless given).
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local

.PHONY: all deps build run install test test-native test-web test-e2e bench clean

all: build

deps:
	@scripts/install-deps.sh
	@scripts/install-npm.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run-app.sh $(BUILD)/vellomar

install: build
	@cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$(PREFIX)/share/applications"; fi

test: build
	@$(MAKE) --no-print-directory test-native test-web test-e2e

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-web:
	npx --no-install vitest run

test-e2e:
	@scripts/run-e2e.sh $(BUILD)

bench: build
	@scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
