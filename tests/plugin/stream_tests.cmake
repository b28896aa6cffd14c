# Tests of the section stream: encoding, sections and hand-over, failures, and
# decoding of the sections by uudecode and uudeview.
add_executable(stream_tests
  ${CMAKE_CURRENT_LIST_DIR}/stream_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_encoding_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_failure_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_interop_tests.cpp
)
target_link_libraries(stream_tests PRIVATE vor_plugin vor_testsupport)
gtest_discover_tests(stream_tests DISCOVERY_TIMEOUT 60)
