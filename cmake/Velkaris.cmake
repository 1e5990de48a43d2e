# Unity builds: the sources of a target are compiled a batch at a time, so the headers and
# templates they share (Qt, QCoro, GoogleTest) are parsed and instantiated once per batch
# rather than once per file, which more than halves the CPU time of a clean build. Names at
# namespace scope in a .cpp (anonymous namespaces included) must therefore be unique within
# their folder. A developer may turn it off for quicker one-file rebuilds.
function(velkaris_unity target)
  if(VELKARIS_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELKARIS_UNITY_BATCH})
    # GCC takes every .cpp after the first in a batch for a header, and warns that a member
    # whose type is in an anonymous namespace would differ between the files including it.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# One library per source folder: every .cpp directly in the folder belongs to it
# (sub-folders with a CMakeLists.txt of their own are separate libraries).
#
#   velkaris_library(<target> [WIDGETS] DEPS <targets...>)
#
# Core libraries link QtCore only; WIDGETS marks the few folders that build UI.
function(velkaris_library target)
  cmake_parse_arguments(ARG "WIDGETS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(NOT sources)
    # A folder whose work has not started yet: still a target, so dependants link.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE Qt6::Core ${ARG_DEPS})
    if(ARG_WIDGETS)
      target_link_libraries(${target} INTERFACE Qt6::Gui Qt6::Widgets)
    endif()
    return()
  endif()
  add_library(${target} STATIC ${sources})
  velkaris_unity(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_DEPS})
  if(ARG_WIDGETS)
    target_link_libraries(${target} PUBLIC Qt6::Gui Qt6::Widgets)
    target_precompile_headers(${target} REUSE_FROM velkaris_pch_widgets)
  else()
    target_precompile_headers(${target} REUSE_FROM velkaris_pch_core)
  endif()
endfunction()

# In a sanitizer build, an executable carries the runtimes' defaults as an object of its own:
# the runtimes look for them only there.
if(VELKARIS_SANITIZE)
  set(VELKARIS_ASAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/common/xcb-asan-suppressions.txt)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/SanitizerOptions.cpp.in ${PROJECT_BINARY_DIR}/SanitizerOptions.cpp @ONLY)
endif()
function(velkaris_sanitizer_defaults target)
  if(VELKARIS_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/SanitizerOptions.cpp)
  endif()
endfunction()

# One GoogleTest binary per folder, labelled with the folder's name.
#   velkaris_tests(<folder> [WIDGETS] [XCB <gtest filter>] DEPS <targets...>)
# XCB registers the cases the filter selects a second time, as "xcb.<case>", run with real
# windows on a private X server and window manager (tests/common/run-on-xvfb).
function(velkaris_tests folder)
  cmake_parse_arguments(ARG "WIDGETS" "XCB" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return() # no tests in this folder yet
  endif()
  set(target velkaris_tests_${folder})
  add_executable(${target} ${sources})
  velkaris_unity(${target})
  # GCC 12 reports std::stop_source locals of test bodies as maybe uninitialised once a
  # batch inlines enough of them; the program's own code keeps the warning.
  target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  velkaris_sanitizer_defaults(${target})
  if(ARG_WIDGETS)
    target_link_libraries(${target} PRIVATE velkaris_test_main_widgets ${ARG_DEPS})
    target_precompile_headers(${target} REUSE_FROM velkaris_pch_test_widgets)
  else()
    target_link_libraries(${target} PRIVATE velkaris_test_main_core ${ARG_DEPS})
    target_precompile_headers(${target} REUSE_FROM velkaris_pch_test_core)
  endif()
  # Two of ctest's slots: an end-to-end scenario, which mostly waits, takes one, and
  # scripts/test gives ctest two slots a processor.
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${folder} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" PROCESSORS 2
    DISCOVERY_TIMEOUT 60)
  if(ARG_XCB)
    # The discovery reads the launcher when it is declared, so the registration above keeps
    # running the binary directly.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/common/run-on-xvfb)
    gtest_discover_tests(${target} TEST_PREFIX "xcb." TEST_FILTER "${ARG_XCB}"
      PROPERTIES LABELS ${folder} ENVIRONMENT "QT_QPA_PLATFORM=xcb" PROCESSORS 2
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
