# The Fuzz build type: the project's libraries compiled with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage instrumentation, and the targets of fuzz/
# linked with libFuzzer's driver. It needs clang (Debian's clang-19: clang 14 and 16 cannot
# compile libstdc++ 12's <expected>) and is meant for its own build tree: scripts/fuzz
# configures build-fuzz/.
# An undefined behaviour stops the run like a crash, so that libFuzzer keeps its reproducer.
# Line tables only: the sanitizers' stack traces keep their files, lines and inlined frames, and
# full debug info took up to a quarter of an instrumented source's compile time.
# libstdc++ 12 marks get_temporary_buffer deprecated for C++23, which clang reports inside
# every stable sort: that one warning is left out.
set(_fuzz_flags "-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -Wno-deprecated-declarations")
# Plain variables: project() has already made empty cache entries for the build type's flags.
# The project's own code is C++; its C is third-party code only (SQLCipher's amalgamation,
# BLAKE3), which no target fuzzes. It is compiled plain: no sanitizers and no coverage
# instrumentation (AddressSanitizer still replaces its malloc and free, and checks what it
# copies with the C library), line tables for the stack traces, frame pointers for the
# sanitizers' fast unwinder. Instrumented, the amalgamation alone took a minute to compile and
# counted SQLite's own branches as the targets' coverage.
set(CMAKE_C_FLAGS_FUZZ "-O1 -gline-tables-only -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_FUZZ "${_fuzz_flags}")
set(CMAKE_ASM_FLAGS_FUZZ "")
set(CMAKE_EXE_LINKER_FLAGS_FUZZ "-fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_FUZZ "-fsanitize=address,undefined")

if(CMAKE_BUILD_TYPE STREQUAL "Fuzz" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the Fuzz build type needs clang: configure with CC=clang-19 CXX=clang++-19 (scripts/fuzz does)")
endif()

# Its tree builds what the fuzz targets link and nothing else: no tests, programs or benchmarks.
if(CMAKE_BUILD_TYPE STREQUAL "Fuzz")
  set(TALLYHAND_FUZZ_ONLY ON)
else()
  set(TALLYHAND_FUZZ_ONLY OFF)
endif()
