# mail_probe: a test and benchmark driver that composes and delivers one
# message from its arguments, so the delivery can be checked end to end
# against real SMTP servers on its own.
if(POSTWICK_TESTS)
  add_executable(mail_probe ${CMAKE_SOURCE_DIR}/tests/drivers/mail_probe.cpp)
  target_link_libraries(mail_probe PRIVATE postwick_core)
endif()
