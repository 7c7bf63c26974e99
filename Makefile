# The two quick-start commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DTEBRO_WERROR=ON
endif

# Debian packages: what building and running the program needs, and what
# the tests, benchmarks and fuzz targets need besides. tools/deps installs
# the missing ones and never removes a package: one that would remove
# another (pulseaudio beside a desktop's PipeWire) is left out, saying so;
# the server tests then run on the servers that are there.
RUN_PACKAGES := build-essential cmake pkg-config libncurses-dev libsdl2-dev libpulse-dev \
                ncurses-term libsndfile1-dev
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev ffmpeg sox \
                 libsox-fmt-all clang libclang-rt-14-dev \
                 pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon \
                 screen tmux

.PHONY: run test build program deps deps-run sanitize tsan fuzz bench install clean format

# Only the program: a build directory made here has no test, benchmark or
# fuzz target (`make test` adds them).
run: program
	./$(BUILD)/shell/tebro

program: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -DTEBRO_TESTS=OFF -DTEBRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target tebro

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: deps
	cmake -S . -B $(BUILD) -DTEBRO_TESTS=ON -DTEBRO_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

deps-run:
	@./tools/deps $(RUN_PACKAGES)

deps:
	@./tools/deps $(RUN_PACKAGES) $(TEST_PACKAGES)

# The unit and screen tests under the address and undefined-behaviour sanitizers.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DTEBRO_SANITIZE=address,undefined -DTEBRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# The voice engine's tests under the thread sanitizer, on every server but
# through SDL's pipewire driver: that one hands its buffers between threads
# inside libpipewire, which the sanitizer cannot see into.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DTEBRO_SANITIZE=thread -DTEBRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -R '^(Servers/)?(VoiceEngine|Audio)' -E 'PipeWireNative'

# Each fuzz target for FUZZ_SECONDS on the sanitizer build.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DTEBRO_FUZZ=ON -DTEBRO_TESTS=OFF -DTEBRO_BENCH=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	./fuzz/run-all $(BUILD)-fuzz $(FUZZ_SECONDS)

bench: build
	./bench/run-all $(BUILD)

# Into PREFIX (/usr/local unless given: `make install PREFIX=$HOME/.local`).
PREFIX ?= /usr/local
install: program
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
