# The two quick-start commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DTEBRO_WERROR=ON
endif

# Debian packages the build and the tests need.
PACKAGES := build-essential cmake pkg-config libncurses-dev libsdl2-dev libgtest-dev \
            libgmock-dev libbenchmark-dev libvterm-dev ffmpeg sox libsox-fmt-all clang \
            libclang-rt-14-dev ncurses-term pulseaudio pulseaudio-utils libsndfile1-dev

.PHONY: run test build deps sanitize tsan fuzz bench install clean format

run: build
	./$(BUILD)/shell/tebro

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Installs what is missing when run as root; otherwise names the command.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	  else \
	    echo "Missing packages. Install them with:"; \
	    echo "  sudo apt-get install -y" $$missing; \
	    exit 1; \
	  fi; \
	fi

# The unit and screen tests under the address and undefined-behaviour sanitizers.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DTEBRO_SANITIZE=address,undefined -DTEBRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# The voice engine's tests under the thread sanitizer.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DTEBRO_SANITIZE=thread -DTEBRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -R '^(Servers/)?(VoiceEngine|Audio)'

# Each fuzz target for FUZZ_SECONDS on the sanitizer build.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DTEBRO_FUZZ=ON -DTEBRO_TESTS=OFF -DTEBRO_BENCH=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	./fuzz/run-all $(BUILD)-fuzz $(FUZZ_SECONDS)

bench: build
	./bench/run-all $(BUILD)

install: build
	cmake --install $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
