# The fuzz build (CORVID_FUZZ=ON, clang): the libraries the fuzz targets need,
# instrumented for libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the targets of this folder. Included by the top-level CMakeLists.txt,
# which builds nothing else in this mode.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CORVID_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Multimedia Svg)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(Threads REQUIRED)
set(CMAKE_AUTOMOC ON)
enable_testing()

# Every finding stops the run: undefined behaviour aborts like a crash.
set(CORVID_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${CORVID_FUZZ_SANITIZERS})
add_link_options(${CORVID_FUZZ_SANITIZERS})

foreach(dir platform/system platform/desktop platform/toolkit foundation Skins)
  add_subdirectory(${dir})
endforeach()
add_subdirectory(fuzz)
