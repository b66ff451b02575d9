# The classifier's tests read the hand-written and recorded reports.
if(POSTWICK_TESTS)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/bounces/classify_message_test.cpp PROPERTIES
    COMPILE_DEFINITIONS "POSTWICK_BOUNCE_FIXTURES=\"${CMAKE_SOURCE_DIR}/tests/fixtures/bounces\"")
endif()
