# hxi -- top-level make: `make`, `make test`, `make demo`, `make bench`, `make install`,
# `make deb`, `make dist`
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
FUZZ_SECONDS ?= 20

.PHONY: all deps hxi test test-normal test-asan test-clang test-tsan fuzz demo bench install uninstall deb dist clean

all: hxi

# The Debian packages a fresh machine lacks (apt-get as root, or through sudo).
deps:
	@sh tools/deps.sh

hxi:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build build -j $(JOBS)
	ln -sf build/hxi hxi

# Every test, in a normal build, in an AddressSanitizer + UBSan build and in a
# build with clang++; each fuzz target for a bounded time from its corpus; then
# the GCC and the clang hxi compared over the same runs (tests/same_bytes.sh).
# The last line sums them all up.
test: deps
	@JOBS=$(JOBS) CMAKE=$(CMAKE) FUZZ_SECONDS=$(FUZZ_SECONDS) sh tools/test.sh

test-normal:
	$(CMAKE) -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_TESTING=ON >/dev/null
	$(CMAKE) --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHXI_TESTING=ON -DHXI_SANITIZE=ON >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Every test built with clang++ (build-clang), then the GCC hxi (build-test) and
# the clang one run over the same commands, their bytes compared
# (tests/same_bytes.sh).  A clang build whose program prints other bytes than
# GCC's fails both: the same_bytes lines show where.
test-clang:
	@command -v clang++ >/dev/null 2>&1 || { echo "test-clang: no clang++ (make deps installs it)"; exit 1; }
	CXX=clang++ $(CMAKE) -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_TESTING=ON >/dev/null
	$(CMAKE) --build build-clang -j $(JOBS)
	$(CMAKE) -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_TESTING=ON >/dev/null
	$(CMAKE) --build build-test -j $(JOBS) --target hxi mkimg
	@s=0; (cd build-clang && ctest --output-on-failure -j $(JOBS)) || s=1; \
	  sh tests/same_bytes.sh build-test/hxi build-clang/hxi build-test/mkimg || s=1; \
	  [ $$s -eq 0 ] || echo "test-clang: FAILED (the clang tests above, or the GCC and clang programs' bytes)"; \
	  exit $$s

# The worker threads' tests and the whole-command tests of imaging, testing and
# restoring under ThreadSanitizer (not part of `make test`: a few minutes).
test-tsan:
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_TESTING=ON \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	$(CMAKE) --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --output-on-failure -j $(JOBS) \
	  -R 'SameBytes|Workers|FilesAhead|FatReader|RoundTrip|DamagedVolume|MediaCmds|Imaging|Testing|Verifying|Restoring|Copy|ReaderThreads|Convert'

fuzz:
	@if command -v clang++ >/dev/null 2>&1; then \
	  CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHXI_FUZZ=ON -DHXI_SANITIZE=ON >/dev/null && \
	  $(CMAKE) --build build-fuzz -j $(JOBS) && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh build-fuzz; \
	else echo "clang++ not found: fuzz targets skipped"; fi

demo: deps
	$(MAKE) hxi
	sh tools/demo.sh

bench:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build build -j $(JOBS) --target hxi hxi-convert $(patsubst bench/%.cpp,%,$(wildcard bench/*.cpp)) $(patsubst tools/%.cpp,%,$(filter-out tools/mkfmt.cpp,$(wildcard tools/*.cpp)))
	sh bench/run.sh build

# Everything a release installs (cmake/release.cmake): the programs (the image
# maker as hxi-mkimg), manual pages, bash completions, README, changelog and
# licence, below PREFIX, with DESTDIR in front when set.  `make uninstall`
# removes what the last install listed in build/install_manifest.txt (give it
# the same DESTDIR).
install: hxi
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" $(CMAKE) --build build --target uninstall

# The Debian package of the release build: build/hxi_VERSION_ARCH.deb.
deb: hxi
	cd build && cpack -G DEB

# A source tarball of the committed tree: hxi-VERSION.tar.gz, which builds and
# tests on its own (`make`, `make test`).
VERSION = $(shell awk '/^project.hxi VERSION/ { print $$3 }' CMakeLists.txt)
dist:
	git archive --format=tar.gz --prefix=hxi-$(VERSION)/ -o hxi-$(VERSION).tar.gz HEAD
	@echo "hxi-$(VERSION).tar.gz"

clean:
	rm -rf build build-test build-asan build-clang build-tsan build-fuzz hxi hxi-*.tar.gz
