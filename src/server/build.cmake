# The web page is compiled into the program: embed_page.cmake turns it into a
# source file with its bytes and the Content-Security-Policy hashes of its inline
# style sheet and script.
set(POSTWICK_WEB_PAGE ${CMAKE_CURRENT_LIST_DIR}/web/index.html)
set(POSTWICK_WEB_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/server/web_page_data.cpp)
add_custom_command(
  OUTPUT ${POSTWICK_WEB_PAGE_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${POSTWICK_WEB_PAGE} -DOUTPUT=${POSTWICK_WEB_PAGE_CPP}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_page.cmake
  DEPENDS ${POSTWICK_WEB_PAGE} ${CMAKE_CURRENT_LIST_DIR}/embed_page.cmake
  COMMENT "Embedding the web page"
  VERBATIM)
target_sources(postwick_core PRIVATE ${POSTWICK_WEB_PAGE_CPP})
