# The project's commands. `make test` prepares a fresh Debian 12 machine (as root), builds the
# four builds and runs every test suite; `make demo` runs the add-in through the host tool.
SHELL := /bin/bash
PRESETS := linux-x64 linux-asan linux-tsan win32
JOBS ?= $(shell nproc)
# The builds' suites run side by side, each with this many tests at once.
TEST_JOBS ?= $(shell echo $$(( ($(JOBS) + 1) / 2 )))
APT_PACKAGES := cmake ninja-build g++ googletest libpugixml-dev g++-mingw-w64-i686 \
    wine wine32 locales python3 iproute2 clang libclang-rt-14-dev llvm nsis lintian dpkg-dev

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

# GCC 12's ThreadSanitizer keeps its shadow memory at fixed addresses, which the wider address
# randomization of newer kernels can overlap: there its programs run without randomization.
TSAN_RUN := $(shell [ "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -le 28 ] || echo setarch $$(uname -m) -R)
# The suites of build $$p.
CTEST = $$([ $$p = linux-tsan ] && echo $(TSAN_RUN)) ctest --preset $$p -j $(TEST_JOBS) --no-tests=error

$(addprefix test-,$(PRESETS)): test-%: build-%
	@p=$*; $(CTEST)

# The builds' suites, a short run of every fuzz harness and the packages' tests go side by side,
# each into its own log, shown in turn with its time. Every build is tested even when another fails; the status
# tells whether all passed.
test: build
	@declare -A pid; \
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
	exit $$status

# make package: dist/ gets the add-in bundle, the Windows installer and the Debian package, made
# from these builds' bin folders (the Windows x86_64 one may be missing: it is then left out, and
# said so). ADDIN_CLASS is the class the bundle's INFO.XML names.
WIN32_BIN ?= build/win32/bin
WIN64_BIN ?= build/win64/bin
LINUX_BIN ?= build/linux-bullseye/bin
ADDIN_CLASS ?= T_TavrixLBSDrv
PACKAGE_ARGS = --win32 $(WIN32_BIN) --win64 $(WIN64_BIN) --linux $(LINUX_BIN) --class $(ADDIN_CLASS)

package: deps
	python3 packaging/make_package.py $(PACKAGE_ARGS)

# The packages as installed: the bundle's contents, the installer in a fresh Wine prefix, the
# Debian package unpacked, each with a whole session against the simulator.
test-package: package
	bash tests/package/run.sh $(PACKAGE_ARGS)

# SERIAL=1: the same over the simulator's serial pseudo-terminal.
demo: build-linux-x64
	bash tools/demo.sh build/linux-x64 $(if $(filter-out 0,$(SERIAL)),--serial)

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
