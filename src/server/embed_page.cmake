# Turns the web page into a C++ source file: the page's bytes, and the
# Content-Security-Policy that allows exactly its one inline style sheet and its
# one inline script, by their SHA-256 hashes.
#   cmake -DINPUT=index.html -DOUTPUT=web_page_data.cpp -P embed_page.cmake

# Base64 of the bytes spelled by a string of hexadecimal digits.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(result "")
  set(i 0)
  while(i LESS length)
    math(EXPR left "${length} - ${i}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${i} ${take} group)
    # Pad the group to three bytes; the missing bytes become "=".
    set(padding 0)
    while(take LESS 6)
      string(APPEND group "00")
      math(EXPR take "${take} + 2")
      math(EXPR padding "${padding} + 1")
    endwhile()
    math(EXPR bits "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${bits} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND result "${char}")
    endforeach()
    if(padding GREATER 0)
      string(LENGTH "${result}" total)
      math(EXPR keep "${total} - ${padding}")
      string(SUBSTRING "${result}" 0 ${keep} result)
      foreach(p RANGE 1 ${padding})
        string(APPEND result "=")
      endforeach()
    endif()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The CSP source expression for the text between <tag> and </tag>.
function(inline_hash content tag out)
  string(FIND "${content}" "<${tag}>" open)
  string(FIND "${content}" "</${tag}>" close)
  if(open EQUAL -1 OR close EQUAL -1)
    message(FATAL_ERROR "${INPUT}: no <${tag}> element")
  endif()
  string(LENGTH "<${tag}>" tag_length)
  math(EXPR start "${open} + ${tag_length}")
  math(EXPR length "${close} - ${start}")
  string(SUBSTRING "${content}" ${start} ${length} inner)
  string(SHA256 digest "${inner}")
  hex_to_base64("${digest}" encoded)
  set(${out} "'sha256-${encoded}'" PARENT_SCOPE)
endfunction()

file(READ "${INPUT}" page)
inline_hash("${page}" style style_hash)
inline_hash("${page}" script script_hash)
set(policy "default-src 'none'; style-src ${style_hash}; script-src ${script_hash}; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

# The bytes as a string literal of \x escapes, 32 bytes a line.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(literal "")
set(i 0)
while(i LESS hex_length)
  string(SUBSTRING "${hex}" ${i} 64 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" line "${line}")
  string(APPEND literal "\n    \"${line}\"")
  math(EXPR i "${i} + 64")
endwhile()

file(WRITE "${OUTPUT}.tmp" "// Generated from src/server/web/index.html by embed_page.cmake.
#include \"server/web_page.h\"

namespace postwick {
namespace {

// The literal's terminating NUL is not part of the page.
constexpr char kPage[] =${literal};

}  // namespace

std::string_view indexHtml() { return {kPage, sizeof kPage - 1}; }

std::string_view pageSecurityPolicy() {
  return \"${policy}\";
}

}  // namespace postwick
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
