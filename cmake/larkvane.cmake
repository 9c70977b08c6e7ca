# Shared build rules: warnings, sanitizers, and one static library plus one test
# program per source folder, with sources found by their file names.

set(LARKVANE_WARNINGS -Wall -Wextra -Werror)

if(LARKVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LARKVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# larkvane_component(NAME DIR <dir> [DEPS libs...] [TEST_DEPS libs...])
# Builds <dir>/*.cpp (except *_test.cpp, *_fuzz.cpp and main.cpp) into the static
# library NAME, and <dir>/*_test.cpp into the test program NAME_test.
function(larkvane_component name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${ARG_DIR}/*_fuzz.cpp)
  list(REMOVE_ITEM sources ${tests} ${fuzzers} ${ARG_DIR}/main.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${LARKVANE_WARNINGS})
    target_include_directories(${name} PUBLIC ${LARKVANE_INCLUDE_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${LARKVANE_INCLUDE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(tests)
    add_executable(${name}_test ${tests})
    target_compile_options(${name}_test PRIVATE ${LARKVANE_WARNINGS})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      LARKVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      LARKVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "LARKVANE_ENGINE=$<TARGET_FILE:larkvane-engine>")
  endif()
  if(LARKVANE_FUZZ AND fuzzers)
    foreach(fuzzer ${fuzzers})
      get_filename_component(fuzz_name ${fuzzer} NAME_WE)
      add_executable(${fuzz_name} ${fuzzer})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fuzz_name} PRIVATE ${name})
      set_property(GLOBAL APPEND PROPERTY LARKVANE_FUZZERS ${fuzz_name})
    endforeach()
  endif()
endfunction()
