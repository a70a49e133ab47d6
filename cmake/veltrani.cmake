# veltrani_subsystem(<name> [DEPS <targets>...])
# One static library per subsystem folder; every .cpp in the folder belongs to
# it, so adding a module never needs a CMake edit.
function(veltrani_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(veltrani_${name} STATIC ${srcs})
    target_include_directories(veltrani_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(veltrani_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(veltrani_${name} INTERFACE)
    target_include_directories(veltrani_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(veltrani_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# veltrani_tests(<name> [DEPS <targets>...])
# One test program per subsystem from every *_test.cpp in the folder.
function(veltrani_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} veltrani_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    VELTRANI_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VELTRANI_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
