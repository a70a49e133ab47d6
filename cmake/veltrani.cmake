# veltrani_subsystem(<name> [EXCLUDE <files>...]), called from src/.
# Each subsystem folder is an OBJECT library of every .cpp below it
# (subfolders included), so adding a module never needs a CMake edit. All
# object libraries go into the one static library `veltrani_core` that the
# service, the diagnostic command, tests, benchmarks and fuzzers link: links
# between folders can never cycle, and the folders still show the architecture.
function(veltrani_subsystem name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${ex})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(veltrani_${name}_obj OBJECT ${srcs})
  target_link_libraries(veltrani_${name}_obj PUBLIC veltrani_deps)
  set_property(GLOBAL APPEND PROPERTY VELTRANI_OBJECT_LIBS veltrani_${name}_obj)
endfunction()

# veltrani_tests(<name>)
# One test program per subsystem from every *_test.cpp below its test folder.
function(veltrani_tests name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE veltrani_core veltrani_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    VELTRANI_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VELTRANI_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # End-to-end tests start the real programs.
  add_dependencies(${name}_tests veltrani_api veltrani_inspect)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
