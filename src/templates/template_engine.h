// A small text-template engine for subjects and bodies. The language:
//   text                  copied unchanged
//   {{.key}}, {{ .key }}  the value of `key`, HTML-escaped in an HTML text;
//                         "<no value>" when the map has no such key
//   {{/* comment */}}     nothing
//   {{- and -}}           remove the white space before / after the action
//   {{if .key}} A {{else if .other}} B {{else}} C {{end}}
//                         A when the value of key is non-empty, and so on
// Anything else between "{{" and "}}" is a parse error. Parsing and rendering
// are linear in the size of the text, whatever it holds.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

// What the rendered text is, and so how values are put in: as they are into
// a subject or plain body, HTML-escaped into an HTML body, where a value's
// "<" or "&" would otherwise become markup.
enum class TextKind { Plain, Html };

// Renders `text` (the template named "email") with `vars`. Errors read
// "template parse error: template: email:<line>: <what>" or
// "template render error: template: email:<line>: <what>".
Result<std::string> renderTemplate(std::string_view text,
                                   const std::map<std::string, std::string>& vars,
                                   TextKind kind = TextKind::Plain);

// The names that `text` prints with {{.name}}, each once, in the order they
// first appear; a name only tested by {{if}} is not among them, nor one
// printed only inside a branch that its own {{if .name}} guards. A reference
// such as ".a.b" gives "a.b". Fails on a text that cannot be parsed, with the
// error renderTemplate gives.
Result<std::vector<std::string>> printedNames(std::string_view text);

}  // namespace postwick
