#include "templates/template_engine.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace postwick {
namespace {

constexpr std::string_view kName = "email";

// The white space that trim markers ("{{- " and " -}}") take: blank, tab, CR
// and LF, narrower than isAsciiSpace.
bool isTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One piece of the text: literal text, an action's inner text, or a comment.
struct Token {
  enum Kind { Text, Action, Comment } kind;
  std::string_view text;
  int line;  // where the piece starts
  bool trimBefore = false;
  bool trimAfter = false;
};

Error parseError(int line, std::string_view what) {
  return Error(fmt::format("template: {}:{}: {}", kName, line, what));
}

// The number of line breaks in text[from, to).
int linesIn(std::string_view text, size_t from, size_t to) {
  return static_cast<int>(std::count(text.begin() + from, text.begin() + to, '\n'));
}

// Finds the end of the comment that starts at `inner` ("/*"): sets the token's
// text and trim flag and returns the position of the closing "}}".
Result<size_t> lexComment(std::string_view text, size_t inner, Token& token) {
  token.kind = Token::Comment;
  const size_t close = text.find("*/", inner + 2);
  if (close == std::string_view::npos) return fail(parseError(token.line, "unclosed comment"));
  token.text = text.substr(inner + 2, close - inner - 2);
  const size_t after = close + 2;
  if (text.substr(after).starts_with("}}")) return after;
  if (after < text.size() && isTrimSpace(text[after]) &&
      text.substr(after + 1).starts_with("-}}")) {
    token.trimAfter = true;
    return after + 2;
  }
  return fail(parseError(token.line, "comment ends before closing delimiter"));
}

// Splits the text into tokens. "{{-" and "-}}" count as trim markers only with
// white space on their inner side, so "{{-1}}" is an action "-1".
Result<std::vector<Token>> lex(std::string_view text) {
  std::vector<Token> tokens;
  size_t pos = 0;
  int line = 1;
  while (pos < text.size()) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      tokens.push_back({Token::Text, text.substr(pos), line});
      break;
    }
    if (open > pos) tokens.push_back({Token::Text, text.substr(pos, open - pos), line});
    line += linesIn(text, pos, open);
    Token token{Token::Action, {}, line};
    size_t inner = open + 2;
    if (inner + 1 < text.size() && text[inner] == '-' && isTrimSpace(text[inner + 1])) {
      token.trimBefore = true;
      inner += 2;
    }
    size_t close;  // the position of the closing "}}"
    if (text.substr(inner).starts_with("/*")) {
      auto end = lexComment(text, inner, token);
      if (!end) return fail(end.error());
      close = *end;
    } else {
      close = text.find("}}", inner);
      if (close == std::string_view::npos) return fail(parseError(line, "unclosed action"));
      token.text = text.substr(inner, close - inner);
      if (token.text.size() >= 2 && token.text.back() == '-' &&
          isTrimSpace(token.text[token.text.size() - 2])) {
        token.trimAfter = true;
        token.text.remove_suffix(1);
      }
    }
    tokens.push_back(token);
    pos = close + 2;
    line += linesIn(text, open, pos);
  }
  return tokens;
}

// Applies the trim markers to the neighbouring text tokens.
void applyTrims(std::vector<Token>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Token::Text) continue;
    if (tokens[i].trimBefore && i > 0 && tokens[i - 1].kind == Token::Text) {
      auto& t = tokens[i - 1].text;
      while (!t.empty() && isTrimSpace(t.back())) t.remove_suffix(1);
    }
    if (tokens[i].trimAfter && i + 1 < tokens.size() && tokens[i + 1].kind == Token::Text) {
      auto& t = tokens[i + 1].text;
      while (!t.empty() && isTrimSpace(t.front())) t.remove_prefix(1);
    }
  }
}

// A compiled template is a flat program whose jumps only go forward, so running
// it ends after at most one step per instruction.
struct Op {
  enum Kind { Text, Print, JumpIfEmpty, Jump } kind;
  std::string_view text;  // Text: the literal; Print, JumpIfEmpty: the field reference
  int line = 0;
  size_t target = 0;  // JumpIfEmpty, Jump
};

// A field reference: "." followed by names joined by dots, as in ".key" or ".a.b".
bool isFieldRef(std::string_view word) {
  if (word.size() < 2 || word[0] != '.') return false;
  bool atStart = true;
  for (char c : word.substr(1)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
      continue;
    }
    const bool letter = isAsciiLetter(c) || c == '_' || u >= 0x80;
    const bool digit = isAsciiDigit(c);
    if (!letter && !(digit && !atStart)) return false;
    atStart = false;
  }
  return !atStart;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    while (pos < text.size() && isAsciiSpace(text[pos])) ++pos;
    if (pos == text.size()) return out;
    size_t end = pos;
    while (end < text.size() && !isAsciiSpace(text[end])) ++end;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
}

class Compiler {
 public:
  Result<std::vector<Op>> compile(const std::vector<Token>& tokens) {
    for (const auto& token : tokens) {
      Status status;
      if (token.kind == Token::Text) {
        if (!token.text.empty()) ops_.push_back({Op::Text, token.text, token.line});
      } else if (token.kind == Token::Action) {
        status = action(token);
      }
      if (!status) return fail(status.error());
    }
    if (!open_.empty()) {
      return fail(parseError(open_.back().line, "unexpected EOF: {{if}} without {{end}}"));
    }
    return std::move(ops_);
  }

 private:
  // An {{if}} whose {{end}} has not been seen yet.
  struct OpenIf {
    int line;
    std::optional<size_t> pendingJump;  // the condition's jump, to the next branch
    std::vector<size_t> endJumps;       // jumps from the end of each taken branch
    bool sawElse = false;
  };

  Status action(const Token& token) {
    const auto w = words(token.text);
    const int line = token.line;
    if (w.empty()) return fail(parseError(line, "missing value for command"));
    if (w[0] == "if") {
      if (w.size() == 1) return fail(parseError(line, "missing value for if"));
      if (w.size() != 2 || !isFieldRef(w[1])) return unsupported(token);
      open_.push_back({line, {}, {}});
      open_.back().pendingJump = condition(w[1], line);
      return {};
    }
    if (w[0] == "else") {
      if (open_.empty() || open_.back().sawElse)
        return fail(parseError(line, "unexpected {{else}}"));
      auto& frame = open_.back();
      frame.endJumps.push_back(ops_.size());
      ops_.push_back({Op::Jump, {}, line});
      patch(frame.pendingJump);
      if (w.size() == 1) {
        frame.sawElse = true;
        return {};
      }
      if (w[1] != "if") return unsupported(token);
      if (w.size() == 2) return fail(parseError(line, "missing value for if"));
      if (w.size() != 3 || !isFieldRef(w[2])) return unsupported(token);
      frame.pendingJump = condition(w[2], line);
      return {};
    }
    if (w[0] == "end") {
      if (w.size() != 1) return unsupported(token);
      if (open_.empty()) return fail(parseError(line, "unexpected {{end}}"));
      auto& frame = open_.back();
      patch(frame.pendingJump);
      for (size_t jump : frame.endJumps) ops_[jump].target = ops_.size();
      open_.pop_back();
      return {};
    }
    if (w.size() == 1 && isFieldRef(w[0])) {
      ops_.push_back({Op::Print, w[0], line});
      return {};
    }
    return unsupported(token);
  }

  size_t condition(std::string_view field, int line) {
    ops_.push_back({Op::JumpIfEmpty, field, line});
    return ops_.size() - 1;
  }

  void patch(std::optional<size_t>& jump) {
    if (jump) ops_[*jump].target = ops_.size();
    jump.reset();
  }

  static Status unsupported(const Token& token) {
    return fail(parseError(
        token.line, fmt::format("unsupported action \"{{{{{}}}}}\"", trimSpace(token.text))));
  }

  std::vector<Op> ops_;
  std::vector<OpenIf> open_;
};

// The value of a field reference. The data is a map of texts, so only a single
// name can be looked up; a text has no fields of its own.
Result<std::optional<std::string_view>> lookup(std::string_view field, int line,
                                               const std::map<std::string, std::string>& vars) {
  const std::string_view name = field.substr(1);
  if (const size_t dot = name.find('.'); dot != std::string_view::npos) {
    const std::string_view inner = name.substr(dot + 1, name.find('.', dot + 1) - dot - 1);
    return fail(Error(fmt::format(
        "template: {}:{}: executing \"{}\" at <{}>: can't evaluate field {} in type string", kName,
        line, kName, field, inner)));
  }
  const auto it = vars.find(std::string(name));
  if (it == vars.end()) return std::nullopt;
  return std::string_view(it->second);
}

Result<std::vector<Op>> compileText(std::string_view text) {
  auto tokens = lex(text);
  if (!tokens) return fail(tokens.error().wrap("template parse error"));
  applyTrims(*tokens);
  auto ops = Compiler().compile(*tokens);
  if (!ops) return fail(ops.error().wrap("template parse error"));
  return ops;
}

}  // namespace

Result<std::vector<std::string>> printedNames(std::string_view text) {
  auto ops = compileText(text);
  if (!ops) return fail(ops.error());
  // The branch that a condition guards runs from the op after its test to its
  // target. Jumps only go forward and branches nest, so the guards around an
  // op form a stack.
  std::vector<const Op*> guards;
  std::map<std::string_view, int> guardedFields;
  std::vector<std::string> names;
  for (size_t pc = 0; pc < ops->size(); ++pc) {
    while (!guards.empty() && guards.back()->target <= pc) {
      --guardedFields[guards.back()->text];
      guards.pop_back();
    }
    const Op& op = (*ops)[pc];
    if (op.kind == Op::JumpIfEmpty) {
      guards.push_back(&op);
      ++guardedFields[op.text];
    }
    if (op.kind != Op::Print || guardedFields[op.text] > 0) continue;
    std::string name(op.text.substr(1));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

Result<std::string> renderTemplate(std::string_view text,
                                   const std::map<std::string, std::string>& vars, TextKind kind) {
  auto ops = compileText(text);
  if (!ops) return fail(ops.error());

  std::string out;
  for (size_t pc = 0; pc < ops->size();) {
    const Op& op = (*ops)[pc];
    switch (op.kind) {
      case Op::Text:
        out += op.text;
        ++pc;
        break;
      case Op::Print:
      case Op::JumpIfEmpty: {
        auto value = lookup(op.text, op.line, vars);
        if (!value) return fail(value.error().wrap("template render error"));
        if (op.kind == Op::Print) {
          if (!*value) {
            out += "<no value>";
          } else if (kind == TextKind::Html) {
            out += htmlEscape(**value);
          } else {
            out += **value;
          }
          ++pc;
        } else {
          pc = (*value && !(*value)->empty()) ? pc + 1 : op.target;
        }
        break;
      }
      case Op::Jump:
        pc = op.target;
        break;
    }
  }
  return out;
}

}  // namespace postwick
