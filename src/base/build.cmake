# Records are parsed with simdjson: the sent log is read whole on every change.
find_package(simdjson REQUIRED)
target_link_libraries(postwick_core PUBLIC simdjson::simdjson)
