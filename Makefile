# Front doors of the project.
#   make test                       configure, build and run every test
#   make demo                       record a small agent run, then replay, explain and draw it; a group too
#   make test SANITIZE=address,undefined   the same under ASan+UBSan
#   make test SANITIZE=thread       the same under TSan
#   make bench                      release build of the benchmarks, run them, print the ratio table
#   make fuzz                       clang build of the fuzz targets, each run FUZZ_TIME seconds
#   make stress                     the stress, fault and property tests in their long mode
#   make package                    Debian packages of the library, its development files and the tool
#   make docs                       HTML reference of the public headers (build/docs/docs/html)
#   make iwyu                       include-what-you-use over the public headers
# WERROR=ON turns warnings into errors (CI does). JOBS=N sets the parallelism
# of builds and of ctest (default: every core).
#
# A build directory keeps the options it was configured with: a target that
# does not name WERROR or BUILD_TYPE uses the directory's (`make stress` after
# `make test WERROR=ON` builds nothing again), and naming a different value
# configures it again. SANITIZE picks the directory itself.

SANITIZE ?=
comma := ,
BUILD_DIR ?= build/$(if $(SANITIZE),$(subst $(comma),-,$(SANITIZE)),default)
JOBS ?= $(shell nproc)

# Written by `configure` into the build directory: KEPT_WERROR, KEPT_BUILD_TYPE
# and KEPT_OPTIONS, the options it was last configured with.
OPTIONS_FILE := $(BUILD_DIR)/qrb-make-options.mk
-include $(OPTIONS_FILE)
WERROR ?= $(or $(KEPT_WERROR),OFF)
BUILD_TYPE ?= $(or $(KEPT_BUILD_TYPE),Debug)
OPTIONS := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQRB_SANITIZE=$(SANITIZE) -DQRB_WERROR=$(WERROR)

# Inner builds of the package tests take the same limit.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: test deps configure build bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@if [ -f $(BUILD_DIR)/CMakeCache.txt ] && [ '$(KEPT_OPTIONS)' = '$(OPTIONS)' ]; then \
	  echo "$(BUILD_DIR): configured with $(OPTIONS)"; \
	else \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(OPTIONS) && \
	  printf 'KEPT_WERROR := %s\nKEPT_BUILD_TYPE := %s\nKEPT_OPTIONS := %s\n' \
	    '$(WERROR)' '$(BUILD_TYPE)' '$(OPTIONS)' > $(OPTIONS_FILE); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole loop: agent-sim plays the three example traces as the modules of
# one agent would publish them and records every event; qrbreplay replays the
# recorded trace into the same cache, tells the story of the environment that
# moves from host A to host B, and draws the replay. Then a group of three
# agents, each receiving the events in an order of its own: replayed as a
# group, they agree; recorded again with agent C missing host A's release of
# web, the group replay names agent C, the fields and since when (exit code 3).
DEMO_TRACE := $(BUILD_DIR)/agent-sim.jsonl
DEMO_GROUP := $(BUILD_DIR)/demo-group/group.jsonl
.PHONY: demo
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qrbreplay agent-sim
	$(BUILD_DIR)/examples/agent-sim/agent-sim --trace $(DEMO_TRACE) \
	  examples/migration.jsonl examples/host-down.jsonl examples/alerts.jsonl
	$(BUILD_DIR)/tools/qrbreplay/qrbreplay --quiet $(DEMO_TRACE)
	$(BUILD_DIR)/tools/qrbreplay/qrbreplay --quiet --explain e0000000-0000-4000-8000-000000000001 \
	  --timeline $(BUILD_DIR)/agent-sim-timeline.svg $(DEMO_TRACE)
	$(BUILD_DIR)/tools/qrbreplay/qrbreplay --quiet --timeline $(BUILD_DIR)/agent-sim-timeline.html \
	  $(DEMO_TRACE) > /dev/null
	@echo "The trace is $(DEMO_TRACE), its timeline $(BUILD_DIR)/agent-sim-timeline.svg;"
	@echo "open $(BUILD_DIR)/agent-sim-timeline.html in a browser to move through it and click its marks"
	@mkdir -p $(dir $(DEMO_GROUP))
	$(BUILD_DIR)/examples/agent-sim/agent-sim --hosts 3 --trace $(DEMO_GROUP) \
	  examples/migration.jsonl > /dev/null
	$(BUILD_DIR)/tools/qrbreplay/qrbreplay group $(dir $(DEMO_GROUP))group-*.jsonl
	$(BUILD_DIR)/examples/agent-sim/agent-sim --hosts 3 --trace $(DEMO_GROUP) \
	  --drop cccccccc-0000-4000-8000-00000000000c:12 examples/migration.jsonl | head -2
	$(BUILD_DIR)/tools/qrbreplay/qrbreplay group --timeline $(dir $(DEMO_GROUP))group-timeline.svg \
	  $(dir $(DEMO_GROUP))group-*.jsonl; \
	  status=$$?; echo "qrbreplay group: exit code $$status"; test $$status -eq 3
	$(BUILD_DIR)/tools/qrbreplay/qrbreplay group --timeline $(dir $(DEMO_GROUP))group-timeline.html \
	  $(dir $(DEMO_GROUP))group-*.jsonl > /dev/null; test $$? -eq 3
	@echo "The group's traces are $(dir $(DEMO_GROUP))group-*.jsonl, its timeline $(dir $(DEMO_GROUP))group-timeline.svg;"
	@echo "open $(dir $(DEMO_GROUP))group-timeline.html and pick a disagreement from its list to go to it"

# The benchmarks, then the table of each case's ratio to the floor and to
# Signals2 (from the JSON report). BENCH_ARGS adds Google Benchmark flags, e.g.
# BENCH_ARGS=--benchmark_filter=Delivery.
BENCH_ARGS ?=
bench:
	@scripts/install-deps.sh libsigc++-3.0-dev pkgconf
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRB_BUILD_TESTS=OFF \
	  -DQRB_BUILD_BENCH=ON -DQRB_WERROR=$(WERROR)
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/qrb_bench --benchmark_out=build/bench/report.json \
	  --benchmark_out_format=json $(BENCH_ARGS)
	build/bench/bench/qrb_bench_table build/bench/report.json

# Reliability runs. The fuzz targets have a clang build of their own
# (fuzz/CMakeLists.txt); the stress binaries are those of BUILD_DIR, so
# `make stress SANITIZE=thread` runs them under TSan. QRB_STRESS=1 selects
# their long mode (more threads, operations and histories).
FUZZ_TIME ?= 180
FUZZ_BUILD_DIR ?= build/fuzz
STRESS_TESTS := tests/stress/stress_tests tests/faults/fault_tests tests/cache/cache_property_tests \
  tests/modules/module_tests

.PHONY: fuzz stress

fuzz:
	@scripts/install-deps.sh clang libclang-rt-14-dev
	cmake -S fuzz -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_TIME)

stress: build
	@for t in $(STRESS_TESTS); do echo "== $$t"; QRB_STRESS=1 $(BUILD_DIR)/$$t || exit 1; done
	@echo "== thread churn"
	QRB_STRESS=1 $(BUILD_DIR)/tests/requests/requests_tests --gtest_filter='LastErrorTest.*'
	@echo "== recording from many threads"
	QRB_STRESS=1 $(BUILD_DIR)/tests/trace/trace_tests --gtest_filter='*LinesFromManyThreads*'
	@# The model checker is left out of the sanitizer builds.
	@if [ -x $(BUILD_DIR)/tests/eventbus/qrb_hazard_model ]; then \
	  for mode in plain fenced; do echo "== event bus protocol, $$mode leaves"; \
	    QRB_STRESS=1 $(BUILD_DIR)/tests/eventbus/qrb_hazard_model $$mode || exit 1; done; fi
	@if [ -x $(BUILD_DIR)/tests/requests/qrb_error_registry_model ]; then \
	  echo "== error-map registry"; \
	  QRB_STRESS=1 $(BUILD_DIR)/tests/requests/qrb_error_registry_model || exit 1; fi

# Debian packages, from a release build for /usr of its own (build/package),
# with Debian's hardening flags (dpkg-buildflags, bindnow included); the .deb
# files land in build/package/debs, and lintian must find no error and no
# warning in them. MAINTAINER="Name <address>" signs them (cmake/QRBPackaging.cmake).
DEB_BUILD_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
MAINTAINER ?=
.PHONY: package docs iwyu
package: deps
	cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=/usr -DQRB_BUILD_TESTS=OFF -DQRB_WERROR=$(WERROR) \
	  "-DCMAKE_CXX_FLAGS=$$($(DEB_BUILD_FLAGS) CPPFLAGS) $$($(DEB_BUILD_FLAGS) CXXFLAGS)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$$($(DEB_BUILD_FLAGS) LDFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_BUILD_FLAGS) LDFLAGS)" \
	  $(if $(MAINTAINER),"-DQRB_PACKAGE_MAINTAINER=$(MAINTAINER)")
	cmake --build build/package -j $(JOBS)
	rm -rf build/package/debs
	cd build/package && cpack -G DEB -B debs
	@ls build/package/debs/*.deb
	lintian --fail-on error,warning build/package/debs/*.deb

# The API reference; any Doxygen warning fails it. Nothing is compiled.
docs:
	@scripts/install-deps.sh doxygen
	cmake -S . -B build/docs -G Ninja -DQRB_BUILD_TESTS=OFF -DQRB_BUILD_TOOLS=OFF \
	  -DQRB_INSTALL=OFF
	cmake --build build/docs --target docs

# include-what-you-use over every public header, each in a translation unit
# of its own; prints what it would change (nothing, when all is well).
iwyu: configure
	@scripts/install-deps.sh iwyu
	cmake -DQRB_SOURCE_DIR=$(CURDIR) -DQRB_BUILD_DIR=$(BUILD_DIR) -P cmake/QRBIwyuHeaders.cmake

clean:
	rm -rf build
