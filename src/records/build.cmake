# The sent log is parsed with simdjson: it is read whole on every change.
find_package(simdjson REQUIRED)
target_link_libraries(postwick_core PUBLIC simdjson::simdjson)

# The end-to-end tests drive the record functions through this small program.
if(POSTWICK_TESTS)
  add_executable(records_driver ${CMAKE_SOURCE_DIR}/tests/drivers/records_driver.cpp)
  target_link_libraries(records_driver PRIVATE postwick_core)
endif()
