# SORVANE_FUZZ: the whole tree with libFuzzer's coverage and ASan+UBSan, for the fuzz targets
# of test/fuzz (see scripts/fuzz). clang only; the plain build replays the corpus instead.
option(SORVANE_FUZZ "Build the fuzz targets for libFuzzer, with sanitizers (clang only)" OFF)
if(NOT SORVANE_FUZZ)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "SORVANE_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
endif()

set(SORVANE_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(${SORVANE_FUZZ_FLAGS})
add_link_options(-fsanitize=address,undefined)

# libFuzzer's runtime comes with the compiler's runtime package (libclang-rt-14-dev on Debian).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
check_cxx_source_compiles(
  "#include <cstddef>
   #include <cstdint>
   extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
  SORVANE_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT SORVANE_HAVE_LIBFUZZER)
  message(FATAL_ERROR "clang cannot link -fsanitize=fuzzer: install libclang-rt-14-dev")
endif()
