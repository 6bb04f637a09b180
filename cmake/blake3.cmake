# BLAKE3 C implementation as a static library, compiled from the sources that Debian's
# librust-blake3-dev ships (the crate carries the official c/ folder), with its x86-64 SIMD
# files; the dispatcher picks the fastest path at run time.
# BLAKE3_C_DIR may point at another copy of that c/ folder.
if(NOT BLAKE3_C_DIR)
  file(GLOB _b3dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
  list(SORT _b3dirs)
  if(_b3dirs)
    list(POP_BACK _b3dirs _b3dir)
    set(BLAKE3_C_DIR "${_b3dir}" CACHE PATH "BLAKE3 c/ directory")
  endif()
endif()
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found (run scripts/setup, or set BLAKE3_C_DIR)")
endif()
add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
target_compile_options(blake3 PRIVATE -w)
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99
                                        C_VISIBILITY_PRESET hidden)
add_library(BLAKE3::blake3 ALIAS blake3)
