# corvid: top-level commands. `make run` and `make test` are the two a new user needs.

# The one list of Debian packages the project needs.
PACKAGES := \
	build-essential cmake pkg-config git \
	qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qt6-webengine-dev \
	libqt6opengl6-dev libgl-dev libxkbcommon-dev \
	liblinphone-dev libortp-dev libbctoolbox-dev libmediastreamer-dev linphone-cli \
	libcurl4-openssl-dev libsodium-dev \
	libcpp-httplib-dev libsqlite3-dev libssl-dev \
	googletest libgtest-dev libgmock-dev \
	sip-tester kamailio kamailio-sqlite-modules sqlite3 \
	xvfb xauth fonts-wqy-microhei desktop-file-utils \
	librsvg2-bin \
	clang libclang-rt-14-dev

BUILD_DIR := build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test fuzz run install package clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${db:Status-Status}\n' $$p 2>/dev/null | grep -qx installed || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "installing:" $$missing; \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $$missing; \
	else echo "all packages present"; fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz

# Fuzz targets (clang, libFuzzer, ASan + UBSan) in their own build folder:
# FUZZ_SECONDS of fuzzing per target, then every seed and regression input.
FUZZ_BUILD_DIR := build-fuzz
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCORVID_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# The build's output goes to run/build.log; only a failure shows it (its tail).
RUN_BUILD_LOG := run/build.log
run: deps
	@mkdir -p run
	@echo "building the client and the servers (log: $(RUN_BUILD_LOG)) ..."
	@if ! { cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo && \
		cmake --build $(BUILD_DIR) -j $(JOBS); } >$(RUN_BUILD_LOG) 2>&1; then \
		tail -n 40 $(RUN_BUILD_LOG) >&2; \
		echo "make run: the build failed; the whole log is $(CURDIR)/$(RUN_BUILD_LOG)" >&2; \
		exit 1; \
	fi
	@bash deploy/run.sh $(BUILD_DIR)

# Installs the client under PREFIX (default /usr/local); DESTDIR is honoured:
#   make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package corvid_<version>_<arch>.deb in $(BUILD_DIR)/ (installs to /usr).
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	@ls -1 $(BUILD_DIR)/corvid_*.deb

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR)
