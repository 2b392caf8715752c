# The project's commands. `make test` prepares a fresh Debian 12 machine (as root), builds the
# five builds and runs every test suite; `make demo` runs the add-in through the host tool.
SHELL := /bin/bash
PRESETS := linux-x64 linux-asan linux-tsan win32 win64
JOBS ?= $(shell nproc)
# The builds' suites run side by side, each with this many tests at once.
TEST_JOBS ?= $(shell echo $$(( ($(JOBS) + 1) / 2 )))
APT_PACKAGES := cmake ninja-build g++ googletest libpugixml-dev g++-mingw-w64-i686 \
    g++-mingw-w64-x86-64 wine wine32 wine64 locales python3 iproute2 clang libclang-rt-14-dev llvm debootstrap nsis lintian dpkg-dev

.PHONY: test demo bench deps build package test-package $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

deps:
	@missing=""; \
	for p in $(APT_PACKAGES); do \
	    case $$p in wine32) q=wine32:i386;; *) q=$$p;; esac; \
	    dpkg-query -W -f='$${Status}' $$q 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    dpkg --add-architecture i386 && apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@# Wine takes its ANSI code page from the locale: the Russian one gives Windows-1251.
	@if ! locale -a 2>/dev/null | grep -qi '^ru_RU.utf8$$'; then \
	    sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen && locale-gen >/dev/null; \
	fi

$(addprefix build-,$(PRESETS)): build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

build: $(addprefix build-,$(PRESETS))

# The shipped Linux binaries, LINUX_SHIPPED, are built in a Debian 11 root (made once with
# debootstrap, kept in BULLSEYE_ROOT) by its own compiler, so that they load on systems with
# GLIBC 2.31 or later; test-linux-bullseye checks what they need and runs a session in that root.
BULLSEYE_ROOT ?= build/bullseye-root
LINUX_SHIPPED_DIR := build/linux-bullseye
LINUX_SHIPPED := $(addprefix $(LINUX_SHIPPED_DIR)/bin/,libtavrixdrv_n8.so libzel.so v8host scale-sim)

.PHONY: bullseye-root build-linux-bullseye test-linux-bullseye

bullseye-root: deps
	bash cmake/bullseye-root.sh $(BULLSEYE_ROOT)

build-linux-bullseye: bullseye-root
	bash cmake/bullseye-build.sh $(BULLSEYE_ROOT) $(LINUX_SHIPPED_DIR) $(JOBS)

test-linux-bullseye: build-linux-bullseye
	ctest --test-dir $(LINUX_SHIPPED_DIR) -j $(TEST_JOBS) --timeout 300 --output-on-failure \
	    --no-tests=error

# GCC 12's ThreadSanitizer keeps its shadow memory at fixed addresses, which the wider address
# randomization of newer kernels can overlap: there its programs run without randomization.
TSAN_RUN := $(shell [ "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -le 28 ] || echo setarch $$(uname -m) -R)
# The suites of build $$p.
CTEST = $$([ $$p = linux-tsan ] && echo $(TSAN_RUN)) ctest --preset $$p -j $(TEST_JOBS) --no-tests=error

$(addprefix test-,$(PRESETS)): test-%: build-%
	@p=$*; $(CTEST)

# The builds' suites, a short run of every fuzz harness, the shipped Linux binaries' checks and
# the packages' tests go side by side, each into its own log, shown in turn with its time. Every
# build is tested even when another fails; the status tells whether all passed.
test: build build-linux-bullseye
	@declare -A pid; \
	(SECONDS=0; $(MAKE) --no-print-directory test-linux-bullseye >build/linux-bullseye.log 2>&1; \
	 rc=$$?; echo $$SECONDS >build/linux-bullseye.seconds; exit $$rc) & shipped=$$!; \
	(SECONDS=0; FUZZ_JOBS=$(JOBS) bash fuzz/short.sh >build/fuzz-short.log 2>&1; rc=$$?; \
	 echo $$SECONDS >build/fuzz-short.seconds; exit $$rc) & fuzz=$$!; \
	(SECONDS=0; { python3 packaging/make_package.py $(PACKAGE_ARGS) && \
	 bash tests/package/run.sh $(PACKAGE_ARGS); } >build/package-test.log 2>&1; rc=$$?; \
	 echo $$SECONDS >build/package-test.seconds; exit $$rc) & package=$$!; \
	for p in $(PRESETS); do \
	    (SECONDS=0; $(CTEST) >build/$$p/make-test.log 2>&1; rc=$$?; \
	     echo $$SECONDS >build/$$p/make-test.seconds; exit $$rc) & pid[$$p]=$$!; \
	done; \
	status=0; \
	wait $$fuzz || status=1; \
	echo "=== fuzz, short run, $$(cat build/fuzz-short.seconds) s ==="; \
	cat build/fuzz-short.log; \
	wait $$package || status=1; \
	echo "=== packages, as installed, $$(cat build/package-test.seconds) s ==="; \
	cat build/package-test.log; \
	for p in $(PRESETS); do \
	    wait $${pid[$$p]} || status=1; \
	    echo "=== tests: $$p, $$(cat build/$$p/make-test.seconds) s ==="; \
	    cat build/$$p/make-test.log; \
	done; \
	wait $$shipped || status=1; \
	echo "=== tests: linux-bullseye (built in a Debian 11 root), $$(cat build/linux-bullseye.seconds) s ==="; \
	cat build/linux-bullseye.log; \
	exit $$status

# make package: dist/ gets the add-in bundle, the Windows installer and the Debian package, made
# from these builds' bin folders (the Windows x86_64 one may be missing: it is then left out, and
# said so). ADDIN_CLASS is the class the bundle's INFO.XML names.
WIN32_BIN ?= build/win32/bin
WIN64_BIN ?= build/win64/bin
LINUX_BIN ?= build/linux-bullseye/bin
ADDIN_CLASS ?= T_TavrixLBSDrv4
PACKAGE_ARGS = --win32 $(WIN32_BIN) --win64 $(WIN64_BIN) --linux $(LINUX_BIN) --class $(ADDIN_CLASS)

package: build-win32 build-win64 build-linux-bullseye
	python3 packaging/make_package.py $(PACKAGE_ARGS)

# The packages as installed: the bundle's contents, the installer in a fresh Wine prefix, the
# Debian package unpacked, each with a whole session against the simulator.
test-package: package
	bash tests/package/run.sh $(PACKAGE_ARGS)

# SERIAL=1: the same over the simulator's serial pseudo-terminal. CLASS=4: the add-in's class of
# the current equipment interface (revision 4005). ARCH=win64 (or win32): the Windows add-in of
# that build under Wine.
ARCH ?= linux-x64
demo: build-$(ARCH)
	bash tools/demo.sh build/$(ARCH) $(if $(filter-out 0,$(SERIAL)),--serial) $(if $(CLASS),--class $(CLASS))

# Measurements, not tests: the upload rate against the protocol's limit, parse and pack costs.
bench: build-linux-x64
	bash bench/run.sh build/linux-x64

# Fuzzing: the libFuzzer harnesses of fuzz/ (clang, ASan and UBSan) in build/linux-fuzz; crash
# artifacts go under build/linux-fuzz/artifacts. `make fuzz` runs every harness for FUZZ_SECONDS
# (10 minutes by default) side by side and goes on after findings; `make fuzz-short` runs each
# for about 30 s and fails on the first finding.
FUZZ_SECONDS ?= 600

.PHONY: fuzz fuzz-short

fuzz: deps
	FUZZ_KEEP_GOING=1 FUZZ_JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_SECONDS)

fuzz-short: deps
	FUZZ_JOBS=$(JOBS) bash fuzz/short.sh
