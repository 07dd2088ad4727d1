#!/usr/bin/env bash
# Prints the command prefix a ThreadSanitizer run needs on this machine.
# ThreadSanitizer maps its shadow memory at fixed addresses; on kernels with a
# high mmap randomisation (vm.mmap_rnd_bits above 28, the default of recent
# kernels) the program's own mappings may land there and it stops at start
# with "unexpected memory mapping". The probe builds a tiny instrumented
# program and runs it as is, then under `setarch -R` (no randomisation,
# inherited by every child); the first form that works is printed (empty
# when none is needed). Fails with a message when neither works.
#   tsan_prefix.sh <work folder>
set -euo pipefail
work=${1:-.}/tsan-probe
mkdir -p "$work"
cat >"$work/probe.cpp" <<'CPP'
#include <thread>
int main() { int x = 0; std::thread t([&] { x = 1; }); t.join(); return x == 1 ? 0 : 1; }
CPP
c++ -fsanitize=thread -O1 -pthread "$work/probe.cpp" -o "$work/probe"
if "$work/probe" >"$work/plain.log" 2>&1; then
    echo ""
    exit 0
fi
arch=$(uname -m)
if setarch "$arch" -R "$work/probe" >"$work/setarch.log" 2>&1; then
    echo "setarch $arch -R"
    exit 0
fi
echo "ThreadSanitizer cannot run here (kernel $(uname -r), vm.mmap_rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo '?')):" >&2
cat "$work/plain.log" "$work/setarch.log" >&2
echo "lower the randomisation (sysctl vm.mmap_rnd_bits=28) or allow personality(ADDR_NO_RANDOMIZE)" >&2
exit 1
