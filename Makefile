# The two commands of the README: `make run` and `make test`; `make install`
# puts the application into PREFIX (the user's ~/.local unless given).
#
# Three build folders, so that switching between them never reconfigures one:
#   $(BUILD)            the test build: the product, the tests with their
#                       fixtures and helpers, the benchmarks; warnings are errors
#   $(PRODUCT_BUILD)    the product alone, for `make run` and `make install`
#   $(SANITIZE_BUILD)   the engine's and the updater's native tests under
#                       AddressSanitizer and UndefinedBehaviorSanitizer
#
# One test at a time (each builds what it tests first):
#   make test-native NATIVE=<ctest regular expression>
#   make test-web WEB=tests/web/split.test.js
#   make test-e2e E2E=tests/e2e/split.test.js
BUILD ?= build
PRODUCT_BUILD ?= $(BUILD)/product
SANITIZE_BUILD ?= $(BUILD)/sanitize
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
CONFIGURE = cmake -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build product run install test test-native test-web test-e2e test-sanitize check-format bench clean
# The suites of `make test` one after the other, never side by side.
.NOTPARALLEL:

all: build

deps:
	@scripts/install-deps.sh
	@scripts/install-npm.sh

build: deps
	@$(CONFIGURE) -B $(BUILD) -DBUILD_TESTING=ON -DVELLOMAR_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

product: deps
	@$(CONFIGURE) -B $(PRODUCT_BUILD) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(PRODUCT_BUILD) -j$(JOBS)

run: product
	@scripts/run-app.sh $(PRODUCT_BUILD)/vellomar

install: product
	@cmake --install $(PRODUCT_BUILD) --prefix "$(PREFIX)"
	@if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$(PREFIX)/share/applications"; fi

test: test-native test-web test-e2e

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) $(if $(NATIVE),-R '$(NATIVE)')

test-web: deps
	npx --no-install vitest run $(WEB)

test-e2e: build
	@scripts/run-e2e.sh $(BUILD) $(E2E)

# Under the sanitizers: the engine's tests and the shell's (the updater's
# among them), and the engine over the corpus at "light". A finding ends the
# program with status 86, which no program of ours uses (the engine's 1 is a
# refusal).
SANITIZED_TARGETS = compress_tests shell_tests compress-file
SANITIZED_LABELS = compress_tests shell_tests compress_corpus_light
SANITIZER_OPTIONS = ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:exitcode=86

test-sanitize: deps
	@$(CONFIGURE) -B $(SANITIZE_BUILD) -DBUILD_TESTING=ON -DVELLOMAR_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j$(JOBS) --target $(SANITIZED_TARGETS)
	$(SANITIZER_OPTIONS) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j$(JOBS) \
	  -L '^($(subst $() ,|,$(SANITIZED_LABELS)))$$'

check-format: deps
	@scripts/check-format.sh

bench: build
	@scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
