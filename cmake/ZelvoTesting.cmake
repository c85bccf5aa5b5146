# zelvo_add_test(<name> SOURCES ... LIBS ... LABELS label [RESOURCE_LOCK lock] [RUN_SERIAL])
# One GoogleTest binary; its cases are discovered into ctest with the label.
# Tests that share one global service (the X server, the sound server) name it
# as RESOURCE_LOCK so that ctest -j never runs two of them at once. Tests that
# follow a daemon's timing (multicast announcements, restarts) run alone.
# Discovery flattens list-valued properties into the ones after them (a second
# label would swallow the lock), so each takes one value; a test needing two is
# registered by hand.
function(zelvo_add_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  list(LENGTH ARG_LABELS label_count)
  if(NOT label_count EQUAL 1)
    message(FATAL_ERROR "zelvo_add_test(${name}): give exactly one label, not '${ARG_LABELS}'")
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND extra_properties RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_suppressions.cpp)
  # libdbus's locks set up before main() in every test, whichever of QtDBus's,
  # Avahi's or the test's threads reaches libdbus first.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelvo_dbus_threads GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABELS} ${extra_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# zelvo_add_fuzzer(<name> SOURCES ... LIBS ...)
function(zelvo_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# zelvo_add_bench(<name> SOURCES ... LIBS ...)
function(zelvo_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
