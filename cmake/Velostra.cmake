# Project-wide compile options and helpers.

# Results are specified down to float versus double at many steps: never let the
# compiler fuse multiply-adds or relax IEEE semantics.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# Repeated builds (several checkouts, the sanitizer build) share compiled objects when
# ccache is there; paths below the source folder are hashed relative to it.
find_program(VELOSTRA_CCACHE ccache)
if(VELOSTRA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${VELOSTRA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O2)
endif()
if(VELOSTRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELOSTRA_FUZZ needs clang (CXX=clang++)")
  endif()
  # Every library with the fuzzer's coverage, under both sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELOSTRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Seconds a test may run before CTest ends it as failed, so that a hang fails the run
# instead of stopping it: a test program or a script of runs, and one command of a
# tool. Generous enough for the sanitizer build on two busy cores.
set(VELOSTRA_TEST_TIMEOUT 900)
set(VELOSTRA_TOOL_TEST_TIMEOUT 300)

# velostra_library(NAME [LIBS ...] [TEST_LIBS ...] [WIDGET_TESTS] [TIMEOUT seconds]): a
# static library from DIR/*.cpp (headers beside them), linked against LIBS, with
# DIR/tests/*.cpp as one GoogleTest program, ended after TIMEOUT seconds
# (VELOSTRA_TEST_TIMEOUT by default). WIDGET_TESTS gives the tests a QApplication
# (Fusion style) in place of the QGuiApplication.
function(velostra_library name)
  cmake_parse_arguments(ARG "WIDGET_TESTS" "TIMEOUT" "LIBS;TEST_LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${VELOSTRA_TEST_TIMEOUT})
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _src)
    # A folder that holds only headers so far still gives a static library, so the
    # folders above it can link it like any other.
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "// no sources yet\n")
    set(_src ${_stub})
  endif()
  add_library(${name} STATIC ${_src} ${_hdr})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  if(_tests)
    add_executable(${name}_tests ${_tests})
    if(ARG_WIDGET_TESTS)
      set(_main velostra_testmain_widgets)
    else()
      set(_main velostra_testmain)
    endif()
    target_link_libraries(${name}_tests PRIVATE ${name} ${_main} ${ARG_TEST_LIBS})
    target_compile_definitions(${name}_tests PRIVATE VELOSTRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    add_test(NAME ${name} COMMAND ${name}_tests)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

