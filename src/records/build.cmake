# The sent log is parsed with simdjson: it is read whole on every change.
find_package(simdjson REQUIRED)
target_link_libraries(postwick_core PUBLIC simdjson::simdjson)
