#!/bin/sh
# Builds the libFuzzer programs in a build folder of their own (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, 32-bit) and runs each for
# a bounded time. Exits 1 if any fuzzer found a crash, hang, leak or
# undefined behaviour; what it found is in BUILD/artifacts/.
#
#   fuzz/run.sh [TARGET...]     script, image_source, run_options, check, inspect, inspect_memory, module,
#                               module_planted (default: all eight)
#
# module_planted is the module target over a module with a planted fault; it
# passes when the fuzzer finds that fault within 60 seconds, whatever
# FUZZ_SECONDS says, and prints how long it took.
#
#   FUZZ_SECONDS  seconds for each target (default 60)
#   FUZZ_JOBS     fuzzing processes for each target (default 1; more uses libFuzzer's -fork)
#   FUZZ_BUILD    the build folder (default build/fuzz)
#
# New inputs go to BUILD/corpus/TARGET; fuzz/corpus/TARGET is only read.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-$root/build/fuzz}
targets=${*:-script image_source run_options check inspect inspect_memory module module_planted}

# The project's packages, and clang with its i386 sanitizer and fuzzer runtimes.
"$root/tools/install-deps.sh" clang libclang-rt-14-dev

# The host toolchain file names g++ itself, so clang comes from a toolchain
# file that includes it and then names clang.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/fuzz/clang-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCFGDB_FIRMWARE=OFF -DCFGDB_SANITIZE=ON -DCFGDB_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzzers

mkdir -p "$build/artifacts"
failed=""
for target in $targets; do
  case $target in
    script) options="-max_len=8192" ;;
    image_source) options="-max_len=8192" ;;
    # Run prints a transcript or a refusal for every input; only libFuzzer's
    # own reports are kept.
    run_options) options="-max_len=1024 -close_fd_mask=3" ;;
    check) options="-max_len=4096" ;;
    inspect) options="-max_len=4096" ;;
    # A dump holds a HOB list around the database: a few pages.
    inspect_memory) options="-max_len=16384" ;;
    module) options="-max_len=4096" ;;
    module_planted) options="" ;;
    *) echo "unknown target '$target' (script, image_source, run_options, check, inspect, inspect_memory, module, module_planted)" >&2; exit 2 ;;
  esac
  if [ "$target" = module_planted ]; then
    # Starts from the module target's seeds alone and keeps nothing it finds.
    scratch=$(mktemp -d)
    echo "== fuzz_module_planted: the planted fault must be found within 60s"
    start=$(date +%s)
    if "$build/fuzz/fuzz_module_planted" -max_total_time=60 -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$scratch/" "$scratch" "$root/fuzz/corpus/module" 2>"$scratch/log"; then
      tail -n 5 "$scratch/log" >&2
      echo "the planted fault was not found within 60s: the module target's checks miss it" >&2
      failed="$failed $target"
    else
      grep -m 1 "module target:" "$scratch/log" || tail -n 5 "$scratch/log"
      echo "planted fault found after $(( $(date +%s) - start ))s"
    fi
    rm -rf "$scratch"
    continue
  fi
  if [ -f "$root/fuzz/$target.dict" ]; then
    options="$options -dict=$root/fuzz/$target.dict"
  fi
  if [ "$jobs" -gt 1 ]; then
    options="$options -fork=$jobs"
  fi
  mkdir -p "$build/corpus/$target"
  echo "== fuzz_$target for ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 $options \
      -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "$root/fuzz/corpus/$target"; then
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed; the inputs are in $build/artifacts/" >&2
  echo "reproduce one with: $build/fuzz/fuzz_TARGET $build/artifacts/TARGET-crash-..." >&2
  exit 1
fi
echo "passed: $targets"
