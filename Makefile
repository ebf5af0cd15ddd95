# make run    installs what is missing, builds, and plays -on in a window
# make test   installs what is missing, builds, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench clean

all: build

build:
	scripts/deps.sh run
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	$(BUILD)/quelvorn -on -wait

test:
	scripts/deps.sh test
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

bench:
	scripts/deps.sh test
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bench/run.sh build-bench

clean:
	rm -rf build build-*
