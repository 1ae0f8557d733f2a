#!/usr/bin/env bash
# Shows, with a 20-line C program and none of this project's code, why the Python
# sanitizer run (make test-python-asan) passes intercept_tls_get_addr=0.
#
# A dlopen'ed library's thread-local variable lives in a dynamic TLS block that glibc
# allocates with malloc on a thread's first access. The sanitizer runtime of GCC 12
# intercepts that access and, when the block starts 16 bytes past a page boundary,
# takes the 16 bytes before it for glibc's {size, start} header. Under the sanitizer's
# allocator they are its own chunk header, so the recorded block starts at a small
# number (the allocating stack's id) and spans terabytes; at exit the leak checker's
# thread tracer scans it and dies: "Tracer caught signal 11: addr=<small>".
#
# The program allocates 8-byte blocks until the next one starts 16 bytes past a page
# boundary, then touches the thread-local, so the block lands there. Run as is:
#   scripts/lsan_dtls_repro.sh
# Prints each case's exit status and the tracer's or leak checker's report.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/tls.c" <<'EOF'
#include <stdlib.h>
__thread void *held;  /* the only reference to a heap block */
void *hold(void) { held = malloc(100); return &held; }
EOF
cat > "$dir/main.c" <<'EOF'
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  void *lib = dlopen(argv[1], RTLD_NOW);
  void *(*hold)(void) = (void *(*)(void))dlsym(lib, "hold");
  static void *kept[100000];  /* the steering blocks stay reachable */
  for (int i = 0; argv[2][0] == '1' && i < 100000; ++i) {
    kept[i] = malloc(8);
    if (((uintptr_t)kept[i] & 0xfff) == 0xff0) break;
  }
  void *block = hold();  /* first access: glibc allocates this thread's TLS block */
  printf("TLS block at %p\n", block);
  fflush(stdout);
  return 0;
}
EOF
gcc -O0 -fPIC -shared -o "$dir/libtls.so" "$dir/tls.c" || exit 1
gcc -O0 -fsanitize=address -o "$dir/main" "$dir/main.c" -ldl || exit 1
run() {  # label, steer (0/1), extra ASAN_OPTIONS
  echo "== $1"
  ASAN_OPTIONS="detect_leaks=1$3" "$dir/main" "$dir/libtls.so" "$2" 2>&1 \
    | grep -E 'TLS block|Tracer caught|leak of|SUMMARY'
  echo "exit ${PIPESTATUS[0]}"
}
run "block anywhere: passes" 0 ""
run "block 16 bytes past a page: the tracer dies" 1 ""
run "same with intercept_tls_get_addr=0: passes, the held block is no leak" 1 ":intercept_tls_get_addr=0"
