# GoogleTest for both trees: the system copy natively, a MinGW build of the
# Debian sources for Windows (run under Wine through the emulator).
if(WIN32)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Test code, compiled as the tests' own is (see bv_test_code below).
    target_compile_options(gtest PRIVATE -Og)
    target_compile_options(gtest_main PRIVATE -Og)
  endif()
  set(BV_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(BV_GTEST GTest::gtest GTest::gtest_main)
endif()
include(GoogleTest)

# The tests that also run under ThreadSanitizer (the log, the mailbox, the
# worker threads, the download's hash, the transfer client and the parallel
# ZIP code) say so where they are declared, with the cases that do; a tree
# built with BV_SANITIZE=thread builds only those binaries (the target
# thread_tests) and labels their cases "thread".
if(BV_SANITIZE MATCHES "thread")
  add_custom_target(thread_tests)
endif()

# bv_test_code(TARGET): the tests' own code in the Windows tree is compiled
# for debugging (-Og) rather than speed: the code under test keeps the
# product's optimisation, the tests' assertions and fixtures need none, and
# they compile in about two fifths less time.
function(bv_test_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# bv_add_test(NAME SOURCES... LIBS ... [PROPERTIES ...] [THREADS FILTER
#             [THREAD_SOURCES...]] [SHARDS FILTER... OTHERS]):
# one test binary, its cases registered with ctest one by one. FILTER is a
# GoogleTest filter ("Suite.*:Other*"): THREADS names the cases that also
# run under ThreadSanitizer, and THREAD_SOURCES, when given, the sources that
# hold them: the thread tree then builds the binary from those alone (its
# other sources would only be compiled once more, never run). Under Wine, SHARDS splits a long binary into
# entries that run beside each other, one per filter and a last one
# (OTHERS) for every case the filters leave out; each shard has a Wine
# prefix, a desktop, a display and a working folder of its own.
function(bv_add_test name)
  cmake_parse_arguments(T "" "THREADS" "SOURCES;LIBS;PROPERTIES;SHARDS;THREAD_SOURCES" ${ARGN})
  if(BV_SANITIZE MATCHES "thread")
    # The other binaries stay declared (their build settings follow them)
    # but are neither built by default nor registered.
    if(T_THREADS AND T_THREAD_SOURCES)
      set(T_SOURCES ${T_THREAD_SOURCES})
    endif()
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} ${BV_GTEST})
    if(NOT T_THREADS)
      return()
    endif()
    add_dependencies(thread_tests ${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_THREADS}"
                         PROPERTIES LABELS thread ${T_PROPERTIES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${BV_GTEST})
  bv_test_code(${name})
  if(WIN32 AND T_SHARDS)
    bv_add_wine_shards(${name} "${T_SHARDS}" "${T_PROPERTIES}")
  elseif(WIN32)
    # One Wine process per binary: starting a Windows process costs far more
    # than a native one, so the cases of a binary run together.
    add_test(NAME ${name} COMMAND ${name})
    if(T_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
  endif()
endfunction()

# The shards of a Wine test binary (see SHARDS above): NAME_1, NAME_2 ...,
# each in a Windows of its own (tests/wine_shard.sh) made by a fixture.
function(bv_add_wine_shards name shards properties)
  set(index 0)
  set(taken "")
  set(script ${PROJECT_SOURCE_DIR}/tests/wine_shard.sh)
  foreach(filter IN LISTS shards)
    math(EXPR index "${index} + 1")
    set(shard ${name}_${index})
    if(filter STREQUAL "OTHERS")
      string(REPLACE ";" ":" filter "-${taken}")
    else()
      list(APPEND taken ${filter})
    endif()
    string(REPLACE ";" ":" filter "${filter}")
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${shard}-wine)
    add_test(NAME ${shard}_wine_start COMMAND bash ${script} start ${dir})
    add_test(NAME ${shard}_wine_stop COMMAND bash ${script} stop ${dir})
    set_tests_properties(${shard}_wine_start PROPERTIES FIXTURES_SETUP ${shard}_wine)
    set_tests_properties(${shard}_wine_stop PROPERTIES FIXTURES_CLEANUP ${shard}_wine)
    add_test(NAME ${shard} COMMAND bash ${script} run ${dir} $<TARGET_FILE:${name}> --gtest_filter=${filter})
    if(properties)
      set_tests_properties(${shard} PROPERTIES ${properties})
    endif()
    set_property(TEST ${shard} APPEND PROPERTY FIXTURES_REQUIRED ${shard}_wine)
  endforeach()
endfunction()
