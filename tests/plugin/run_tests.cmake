# Tests of the plug-in's main program: word routines, settings and file list,
# macro expansion, the status line and whole runs from the command line.
add_executable(plugin_run_tests
  ${CMAKE_CURRENT_LIST_DIR}/run_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/words_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/macros_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_arguments_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_status_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_test.cpp
)
target_link_libraries(plugin_run_tests PRIVATE vor_plugin vor_testsupport)
gtest_discover_tests(plugin_run_tests DISCOVERY_TIMEOUT 60)

# The built program on a pseudo-terminal.
if(TARGET vorlane)
  add_executable(plugin_terminal_tests ${CMAKE_CURRENT_LIST_DIR}/terminal_test.cpp)
  target_link_libraries(plugin_terminal_tests PRIVATE vor_testsupport)
  target_compile_definitions(plugin_terminal_tests PRIVATE VORLANE_BINARY="$<TARGET_FILE:vorlane>")
  add_dependencies(plugin_terminal_tests vorlane)
  gtest_discover_tests(plugin_terminal_tests DISCOVERY_TIMEOUT 30)
endif()

# The built program asked by a person: --check FOLDER and the options.
if(TARGET vorlane)
  add_executable(plugin_check_tests ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp)
  target_link_libraries(plugin_check_tests PRIVATE vor_testsupport)
  target_compile_definitions(plugin_check_tests PRIVATE VORLANE_BINARY="$<TARGET_FILE:vorlane>")
  add_dependencies(plugin_check_tests vorlane)
  gtest_discover_tests(plugin_check_tests DISCOVERY_TIMEOUT 30)
endif()
