# Front doors of the project.
#   make test                       configure, build and run every test
#   make test SANITIZE=address,undefined   the same under ASan+UBSan
#   make test SANITIZE=thread       the same under TSan
#   make bench                      release build of the benchmarks, then run them
# WERROR=ON turns warnings into errors (CI does). JOBS sets the parallelism.

SANITIZE ?=
WERROR ?= OFF
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Debug
BUILD_DIR ?= build/$(if $(SANITIZE),$(subst $(comma),-,$(SANITIZE)),default)
comma := ,

.PHONY: test deps configure build bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DQRB_SANITIZE=$(SANITIZE) -DQRB_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRB_BUILD_TESTS=OFF \
	  -DQRB_BUILD_BENCH=ON -DQRB_WERROR=$(WERROR)
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/qrb_bench

clean:
	rm -rf build
