# Compiler settings shared by every target of the project, and the helpers that
# give each folder its library, its tests and its benchmarks.

include(GoogleTest)

# Warnings are always on; CI also turns them into errors (VMK_WERROR), while
# a user's build with another compiler or optimisation level still builds.
set(VMK_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(VMK_WERROR)
  list(APPEND VMK_WARNINGS -Werror)
endif()

if(VMK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # GCC's maybe-uninitialized analysis reports false positives inside the
  # standard library (std::regex's std::function states) once the sanitizers
  # instrument the code at -O1; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND VMK_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

# The fuzz configuration gives libFuzzer the coverage of the engine code its
# targets run, not only of the targets themselves.
if(VMK_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Applies the project's warning settings to a target of its own.
function(vmk_warnings target)
  target_compile_options(${target} PRIVATE ${VMK_WARNINGS})
endfunction()

# Registers every GoogleTest case of a test program with CTest as a test of
# its own, so that `ctest -j` spreads the cases over the cores and each case
# runs in a fresh process. The cases are listed when CTest runs (not when the
# program is built), which keeps builds from running every test program.
function(vmk_discover_tests target)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${target}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vmk_library(NAME <target> [SOURCES files...] [DEPS libs...] [TEST_DEPS libs...])
#
# Builds a static library from the folder's *.cpp files (or from SOURCES when
# given), leaving out tests (*_test.cpp), benchmarks (*_bench.cpp), fuzz targets
# (*_fuzz.cpp) and programs (*_main.cpp). The folder's *_test.cpp files become
# one test program <target>_tests whose cases are each registered with CTest,
# its *_bench.cpp files one benchmark program <target>_bench (built, never run
# by CTest).
function(vmk_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "_(test|bench|fuzz|main)\\.cpp$")
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  vmk_warnings(${ARG_NAME})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${ARG_NAME}_tests ${tests})
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    vmk_warnings(${ARG_NAME}_tests)
    vmk_discover_tests(${ARG_NAME}_tests)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(benches AND VMK_BENCHMARKS)
    add_executable(${ARG_NAME}_bench ${benches})
    target_link_libraries(${ARG_NAME}_bench PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS}
                          benchmark::benchmark benchmark::benchmark_main)
    vmk_warnings(${ARG_NAME}_bench)
  endif()
endfunction()

# Adds the named sub-folders that hold a CMakeLists.txt; a folder that has no
# code yet is passed over. The folders themselves are configure dependencies,
# so that an existing build folder picks up a sub-folder once it gains code.
macro(vmk_add_subdirectories)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    elseif(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    endif()
  endforeach()
endmacro()

# vmk_engine_layer(<folder> [USES folders...] [DEPS libs...] [TEST_DEPS libs...])
#
# One layer of the engine: the folder engine/<folder> becomes the library
# vorezi_<folder>, linked to the layers it USES and nothing above them. Before
# the library compiles, a check reads every #include "engine/..." of the
# folder and fails the build when one names a folder that is neither this one
# nor a layer it uses (directly or through another layer); its tests may also
# include the shared test support in engine/testing.
function(vmk_engine_layer layer)
  cmake_parse_arguments(ARG "" "" "USES;DEPS;TEST_DEPS" ${ARGN})
  set(allowed ${layer})
  set(libs)
  foreach(lower ${ARG_USES})
    get_property(lowerAllowed GLOBAL PROPERTY VMK_LAYER_${lower})
    if(NOT lowerAllowed)
      message(FATAL_ERROR "engine/${layer} uses engine/${lower}, which is not defined before it")
    endif()
    list(APPEND allowed ${lowerAllowed})
    list(APPEND libs vorezi_${lower})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY VMK_LAYER_${layer} ${allowed})

  vmk_library(NAME vorezi_${layer} DEPS ${libs} ${ARG_DEPS}
              TEST_DEPS vorezi_testing ${ARG_TEST_DEPS})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer-includes.stamp)
  string(REPLACE ";" "," allowedText "${allowed}")
  if(ARG_USES)
    string(REPLACE ";" ", " usesText "${ARG_USES}")
  else()
    set(usesText "no other layer")
  endif()
  message(STATUS "Engine layer ${layer} uses ${usesText}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DALLOWED=${allowedText}
            -DFOLDER=${CMAKE_CURRENT_SOURCE_DIR} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    COMMENT "Checking the includes of engine/${layer}, which uses ${usesText}" VERBATIM)
  add_custom_target(vorezi_${layer}_layer_check DEPENDS ${stamp})
  add_dependencies(vorezi_${layer} vorezi_${layer}_layer_check)
endfunction()

# vmk_fuzz_target(<name> LIBS libs... CORPUS folder)
#
# With VMK_FUZZERS (clang), builds the libFuzzer target <name>.cpp of this
# folder and registers a CTest test (label "fuzz") that replays its seed
# corpus, each file once. Every target joins vmk_fuzz_targets, which CI builds.
function(vmk_fuzz_target name)
  if(NOT VMK_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  vmk_warnings(${name})
  file(GLOB seeds CONFIGURE_DEPENDS ${ARG_CORPUS}/*)
  add_test(NAME ${name}_corpus COMMAND ${name} ${seeds})
  set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz)
  if(NOT TARGET vmk_fuzz_targets)
    add_custom_target(vmk_fuzz_targets)
  endif()
  add_dependencies(vmk_fuzz_targets ${name})
endfunction()
