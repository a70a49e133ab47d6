# `make run` and `make test` are the two entry points; both install what is
# missing first, so they work on a fresh Debian machine.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: setup setup-extras build run test bench fixtures clean format format-check

setup:
	bash scripts/setup.sh

setup-extras:
	bash scripts/setup.sh --extras

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANI_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/veltrani_api

# Every C++ file of the tree, as clang-format (from Debian) lays it out.
FORMAT_FILES = $(shell git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')

format: setup
	clang-format -i $(FORMAT_FILES)

format-check: setup
	clang-format --dry-run -Werror $(FORMAT_FILES)

test: setup format-check
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRANI_SANITIZE=ON -DVELTRANI_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build setup-extras
	bash bench/run_all.sh

fixtures: setup-extras
	bash tests/fixtures/generate_all.sh

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
