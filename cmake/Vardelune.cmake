# Build conventions shared by every folder.
#
#   vardelune_module(<target> [SHARED] [DEPS <targets/libraries>...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
#
# DEPS are linked PUBLIC: their include paths reach every target above. A
# third-party library that only the folder's own sources include goes into
# PRIVATE_DEPS, so its headers stay out of the layers above (a static
# library still brings it to the final link).
#
# Called from a folder's CMakeLists.txt. Every *.cpp / *.c of the folder that is
# not a test (*_test.cpp) becomes the library <target> (static unless SHARED;
# header-only folders become an INTERFACE library). Every *_test.cpp becomes
# one test program <target>_tests, linked with GoogleTest and registered with
# CTest test by test.

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(VARDELUNE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Third-party libraries, all from Debian's packages. Link the imported targets
# (PkgConfig::FFMPEG, PkgConfig::PLIST, ...) from the folders that may use them.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
                  libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(XML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(FONTS REQUIRED IMPORTED_TARGET freetype2 harfbuzz fontconfig)
pkg_check_modules(OPENCL REQUIRED IMPORTED_TARGET OpenCL)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
# LibRaw's pkg-config file asks for -fopenmp at link time, which clang reads as
# "link LLVM's OpenMP runtime" beside the GNU one that the library itself
# needs; two OpenMP runtimes in one process abort at exit. Our code has no
# OpenMP of its own, and the shared library brings its runtime by itself.
get_target_property(vardelune_libraw_link_options PkgConfig::LIBRAW INTERFACE_LINK_OPTIONS)
if(vardelune_libraw_link_options)
  list(REMOVE_ITEM vardelune_libraw_link_options -fopenmp)
  set_target_properties(PkgConfig::LIBRAW PROPERTIES INTERFACE_LINK_OPTIONS "${vardelune_libraw_link_options}")
endif()
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# The freedesktop recent documents list (GLib's bookmark file, GIO's content types).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 glib-2.0)
# libavfilter only for benchmarks that compare with FFmpeg's filters.
if(VARDELUNE_BENCH)
  pkg_check_modules(AVFILTER REQUIRED IMPORTED_TARGET libavfilter)
endif()

set(VARDELUNE_ROOT ${PROJECT_SOURCE_DIR})

# The build tree has the bundle's layout so that tests start the real programs.
set(VARDELUNE_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
set(VARDELUNE_LIBEXEC_DIR ${PROJECT_BINARY_DIR}/libexec/vardelune)
set(VARDELUNE_LIB_DIR ${PROJECT_BINARY_DIR}/lib)
set(VARDELUNE_SHARE_DIR ${PROJECT_BINARY_DIR}/share/vardelune)
set(VARDELUNE_TEST_BIN_DIR ${PROJECT_BINARY_DIR}/tests)
file(MAKE_DIRECTORY ${VARDELUNE_SHARE_DIR})

function(vardelune_module target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()

  # Folders are added lowest layer first, so a dependency on one of our own
  # targets that does not exist yet is either a misspelt name or a lower layer
  # reaching up: both are build errors, never a silent "-lname".
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^vardelune_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${target}: depends on ${dep}, which is not a target of a lower layer")
    endif()
  endforeach()

  if(sources)
    if(ARG_SHARED)
      add_library(${target} SHARED ${sources})
      set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${VARDELUNE_LIB_DIR})
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${VARDELUNE_ROOT})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(ARG_PRIVATE_DEPS)
      target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
  else()
    if(ARG_PRIVATE_DEPS)
      message(FATAL_ERROR "${target}: a folder without sources has no private dependencies")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${VARDELUNE_ROOT})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(tests AND BUILD_TESTING)
    add_executable(${target}_tests ${tests})
    # vardelune_test_seams (testing/seams) comes with every test program.
    # A folder's tests may use the third-party headers its own sources use.
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} vardelune_test_seams
                          GTest::gmock GTest::gtest_main)
    set_target_properties(${target}_tests PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${VARDELUNE_TEST_BIN_DIR})
    target_compile_definitions(${target}_tests PRIVATE
      VARDELUNE_BUILD_DIR="${PROJECT_BINARY_DIR}"
      VARDELUNE_SOURCE_DIR="${VARDELUNE_ROOT}")
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# vardelune_program(<target> BIN|LIBEXEC SOURCES ... DEPS ...)
# A program of the bundle, placed in the build tree where the bundle has it.
function(vardelune_program target kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_include_directories(${target} PRIVATE ${VARDELUNE_ROOT})
  if(kind STREQUAL "BIN")
    set(out ${VARDELUNE_BIN_DIR})
    set(dest ${CMAKE_INSTALL_BINDIR})
  else()
    set(out ${VARDELUNE_LIBEXEC_DIR})
    set(dest ${CMAKE_INSTALL_LIBEXECDIR}/vardelune)
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${out}
    INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN/../../lib")
  install(TARGETS ${target} RUNTIME DESTINATION ${dest})
endfunction()

# vardelune_benchmark(<target> SOURCES ... DEPS ...)
function(vardelune_benchmark target)
  if(NOT VARDELUNE_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vardelune_test_seams benchmark::benchmark)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# vardelune_fuzzer(<target> SOURCES ... DEPS ...): a libFuzzer target, built
# only with clang and -DVARDELUNE_FUZZ=ON.
function(vardelune_fuzzer target)
  if(NOT VARDELUNE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vardelune_test_seams)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
