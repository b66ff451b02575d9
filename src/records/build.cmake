# The end-to-end tests drive the record functions through this small program.
if(POSTWICK_TESTS)
  add_executable(records_driver ${CMAKE_SOURCE_DIR}/tests/drivers/records_driver.cpp)
  target_link_libraries(records_driver PRIVATE postwick_core)
endif()

# cmake --build <dir> -t bench_sent_log (see bench/README.md).
add_executable(bench_sent_log EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/records/sent_log_bench.cpp)
target_link_libraries(bench_sent_log PRIVATE postwick_core)

# cmake --build <dir> -t bench_parse_floor: the floor of bench/records/cli.py.
add_executable(bench_parse_floor EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/records/parse_floor.cpp)
target_link_libraries(bench_parse_floor PRIVATE postwick_core)
