# make run    installs what is missing, builds, and plays -on in a window
# make test   installs what is missing, builds, and runs every test
# make web    the web page, build-web/quelvorn.html
# make deb    the Debian package (install it with apt install ./build/quelvorn_*.deb)
# make install   a plain install under PREFIX (default /usr/local)
# make mutants   plants each fault of scripts/mutants.py alone and runs the suite
# make mutants-sample   a seeded sample of mechanical mutants (scripts/mutate.py), each planted alone
BUILD ?= build
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all build run test bench deb install web mutants mutants-sample clean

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

# The Debian package, in build/: quelvorn_VERSION_ARCH.deb
deb: build
	cd $(BUILD) && cpack

# The web page: build-web/quelvorn.html, one file (needs the test packages).
# The glyph table comes from the native build's tool, giflib and libwebp from
# Debian's sources.
web:
	scripts/deps.sh test
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target quelvorn_glyph_table
	scripts/web-sources.sh $(BUILD)/web-sources
	cmake --preset web -DQUELVORN_GLYPH_TABLE_TOOL=$(abspath $(BUILD))/quelvorn_glyph_table \
	  -DQUELVORN_WEB_SOURCES=$(abspath $(BUILD))/web-sources
	cmake --build --preset web -j $(JOBS)

# The planted faults, one at a time (an hour or so; not part of CI).
mutants:
	scripts/deps.sh test
	scripts/mutants.py

# A seeded random sample of the mechanical mutants of every folder, each
# planted alone (an hour or two for 200; not part of CI). Run again with the
# same N and SEED to go on where it stopped; scripts/mutate.py --help for more.
N ?= 200
SEED ?= 1
mutants-sample:
	scripts/deps.sh mutants
	scripts/mutate.py --sample $(N) --seed $(SEED) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-*
