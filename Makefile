# corvid: top-level commands. `make run` and `make test` are the two a new user needs.

# The one list of Debian packages the project needs.
PACKAGES := \
	build-essential cmake pkg-config git \
	qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qt6-webengine-dev \
	libqt6opengl6-dev libgl-dev libxkbcommon-dev \
	liblinphone-dev libortp-dev libbctoolbox-dev libmediastreamer-dev linphone-cli \
	libcurl4-openssl-dev libsodium-dev \
	libcpp-httplib-dev libmicrohttpd-dev libgnutls28-dev libsqlite3-dev libssl-dev \
	googletest libgtest-dev libgmock-dev \
	sip-tester kamailio kamailio-sqlite-modules kamailio-tls-modules openssl sqlite3 dbus-daemon \
	pulseaudio pulseaudio-utils libpulse-dev baresip \
	xvfb xauth fonts-wqy-microhei desktop-file-utils \
	librsvg2-bin \
	clang libclang-rt-14-dev

BUILD_DIR := build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test fuzz run install package clean asan tsan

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
	$(MAKE) fuzz asan tsan

# Fuzz targets (clang, libFuzzer, ASan + UBSan) in their own build folder:
# FUZZ_SECONDS of fuzzing per target, then every seed and regression input.
FUZZ_BUILD_DIR := build-fuzz
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCORVID_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Sanitizer runs: the whole suite under AddressSanitizer + LeakSanitizer +
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# -O1 keeps their builds and runs short; the tests' timeouts and bounded waits
# are multiplied by SANITIZER_TIME_SCALE.
ASAN_DIR := build-asan
TSAN_DIR := build-tsan
SANITIZER_TIME_SCALE ?= 4
SANITIZER_SUPP := $(CURDIR)/tests/sanitizers
SANITIZER_CMAKE := -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
	-DCORVID_TEST_TIME_SCALE=$(SANITIZER_TIME_SCALE)
SANITIZER_ENV := QT_QPA_PLATFORM=offscreen CORVID_TEST_TIME_SCALE=$(SANITIZER_TIME_SCALE)
ASAN_ENV := $(SANITIZER_ENV) \
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:print_stacktrace=1:log_path=$(CURDIR)/$(ASAN_DIR)/sanitizer-logs/asan \
	LSAN_OPTIONS=suppressions=$(SANITIZER_SUPP)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(SANITIZER_SUPP)/ubsan.supp:log_path=$(CURDIR)/$(ASAN_DIR)/sanitizer-logs/ubsan
TSAN_ENV := $(SANITIZER_ENV) \
	TSAN_OPTIONS=halt_on_error=1:die_after_fork=0:second_deadlock_stack=1:suppressions=$(SANITIZER_SUPP)/tsan.supp:log_path=$(CURDIR)/$(TSAN_DIR)/sanitizer-logs/tsan
# The threaded test programs: the engine's, the headless layers' worker
# threads (timers, account-service requests) and every window test.
# engine_register_tests is left out: in that program ThreadSanitizer sees none of the main thread's
# acquisitions of the engine lock (it reports the lock as first taken by the timer thread, although
# engineStart takes it on the main thread first), so every account change reads as a race. The same
# account code runs under ThreadSanitizer in calls_sip_tests and the window tests.
TSAN_TESTS := engine_unit_tests engine_call_tests engine_process_tests engine_liveness_tests \
	engine_sound_device_tests sound_watch_tests \
	system_tests foundation_tests toolkit_window_tests phone_window_tests contact_list_tests \
	calls_window_tests call_history_tests calls_sip_tests account_menu_tests chat_tests \
	contact_editor_tests signin_window_tests corvid_process_tests

# Each process writes its reports to a file under <build>/sanitizer-logs;
# check_logs.sh shows them and fails the target when there is one.
asan: deps
	cmake -S . -B $(ASAN_DIR) $(SANITIZER_CMAKE) -DCORVID_SANITIZE=address
	cmake --build $(ASAN_DIR) -j $(JOBS)
	rm -rf $(ASAN_DIR)/sanitizer-logs && mkdir -p $(ASAN_DIR)/sanitizer-logs
	cd $(ASAN_DIR) && env $(ASAN_ENV) ctest --output-on-failure -j $(JOBS); status=$$?; \
		bash $(SANITIZER_SUPP)/check_logs.sh sanitizer-logs || status=1; exit $$status

# ThreadSanitizer needs a fixed memory layout: the probe runs a tiny program
# and says whether the run must go under `setarch -R` (high ASLR entropy).
tsan: deps
	cmake -S . -B $(TSAN_DIR) $(SANITIZER_CMAKE) -DCORVID_SANITIZE=thread "-DCORVID_TEST_PROGRAMS=$(TSAN_TESTS)"
	cmake --build $(TSAN_DIR) -j $(JOBS)
	rm -rf $(TSAN_DIR)/sanitizer-logs && mkdir -p $(TSAN_DIR)/sanitizer-logs
	prefix=$$(bash $(SANITIZER_SUPP)/tsan_prefix.sh $(TSAN_DIR)) && cd $(TSAN_DIR) && \
		{ env $(TSAN_ENV) $$prefix ctest --output-on-failure -j $(JOBS); status=$$?; \
		bash $(SANITIZER_SUPP)/check_logs.sh sanitizer-logs || status=1; exit $$status; }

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
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)
