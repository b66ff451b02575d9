#include "cli/templates_command.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/columns.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/long_option.h"
#include "cli/send_inputs.h"
#include "cli/templates_sync_command.h"
#include "cli/terminal.h"
#include "cli/unknown_flag.h"
#include "templates/template_store.h"

namespace postwick {
namespace {

// The subcommands take the arguments after their word.
int listTemplates(const Args&, Console& console, const Environment& env) {
  return cmdTemplatesList(console, env);
}

int showTemplate(const Args& rest, Console& console, const Environment& env) {
  if (rest.empty()) {
    console.out << "Usage: postwick templates show <name>\n";
    return 0;
  }
  return cmdTemplatesShow(rest[0], console, env);
}

// `add NAME [--subject S] [--body-file F] [--html-file F]`, options anywhere
// after the word, each also as --option=value.
int addTemplate(const Args& rest, Console& console, const Environment& env) {
  std::optional<std::string> name;
  TemplateFields given;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const LongOption option = splitLongOption(rest[i]);
    std::optional<std::string>* field = nullptr;
    if (option.name == "--subject") field = &given.subject;
    if (option.name == "--body-file") field = &given.bodyFile;
    if (option.name == "--html-file") field = &given.htmlFile;
    if (field == nullptr) {
      if (rest[i].starts_with("-")) {
        constexpr std::string_view kAddOptions[] = {"--subject", "--body-file", "--html-file"};
        console.out << unknownFlag(rest[i], kAddOptions) << "\n";
        return 1;
      }
      if (!name) name = rest[i];  // words after the name are ignored, as before
      continue;
    }
    if (option.value) {
      *field = *option.value;
    } else if (i + 1 < rest.size()) {
      *field = rest[++i];
    } else {
      console.out << "Error: " << option.name << " needs a value\n";
      return 1;
    }
  }
  if (!name) {
    console.out << "Usage: postwick templates add <name>\n"
                << "  Opens editor to create/edit a template.\n";
    return 0;
  }
  return cmdTemplatesAdd(*name, given, console, env);
}

int deleteTemplate(const Args& rest, Console& console, const Environment& env) {
  if (rest.empty()) {
    console.out << "Usage: postwick templates delete <name>\n";
    return 1;
  }
  return cmdTemplatesDelete(rest[0], console, env);
}

int syncTemplates(const Args&, Console& console, const Environment& env) {
  return cmdTemplatesSync(console, env);
}

struct Subcommand {
  std::string_view word;
  int (*run)(const Args& rest, Console& console, const Environment& env);
};

constexpr Subcommand kSubcommands[] = {
    {"list", listTemplates}, {"ls", listTemplates},   {"show", showTemplate},
    {"add", addTemplate},    {"sync", syncTemplates}, {"delete", deleteTemplate},
    {"rm", deleteTemplate},
};

bool isTerminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace

int cmdTemplates(const Args& args, Console& console, const Environment& env) {
  if (args.empty()) {
    console.out << "Usage: postwick templates <subcommand> [options]\n"
                << "Subcommands: sync, list, show, add\n";
    return 0;
  }
  const Args rest(args.begin() + 1, args.end());
  for (const Subcommand& subcommand : kSubcommands) {
    if (subcommand.word == args[0]) return subcommand.run(rest, console, env);
  }
  console.out << "Unknown subcommand: " << args[0] << "\n";
  return 1;
}

int cmdTemplatesList(Console& console, const Environment& env) {
  auto templates = loadTemplates(env);
  if (!templates) {
    console.out << "Error: " << templates.error().message() << "\n";
    return 0;
  }
  // An empty store is not an error; it gets a hint on how to fill it instead of a heading with a
  // zero count.
  if (templates->empty()) {
    console.out << "No templates found. Use 'postwick templates sync' to fetch from Tavomi.\n";
    return 0;
  }
  console.out << "=== Templates (" << templates->size() << ") ===\n\n";
  for (const auto& t : *templates) {
    // Padded to 20 characters, not bytes, so that non-ASCII names line up.
    const size_t width = displayWidth(t.Name);
    // The comparison comes before the subtraction because size_t would wrap below zero. A name 5
    // wide gets 15 blanks and one 25 wide gets none; the two fixed blanks still keep a long name
    // apart from its subject.
    console.out << "  " << t.Name << std::string(width < 20 ? 20 - width : 0, ' ') << "  "
                << t.Subject << "\n";
  }
  return 0;
}

int cmdTemplatesShow(const std::string& name, Console& console, const Environment& env) {
  auto templates = loadTemplates(env);
  if (!templates) {
    console.out << "Error: " << templates.error().message() << "\n";
    return 0;
  }
  const EmailTemplate* found = findTemplate(*templates, name);
  if (found == nullptr) {
    console.out << "Template '" << name << "' not found.\n";
    return 0;
  }
  console.out << "=== Template: " << found->Name << " ===\n\n"
              << "Subject: " << found->Subject << "\n";
  if (!found->Vars.empty()) console.out << "Variables: " << join(found->Vars, ", ") << "\n";
  console.out << "\nBody:\n" << found->Body << "\n";
  if (!found->HTML.empty()) console.out << "\nHTML:\n" << found->HTML << "\n";
  console.out << "\nUpdated: " << found->Updated << "\n";
  return 0;
}

int cmdTemplatesAdd(const std::string& name, const TemplateFields& given, Console& console,
                    const Environment& env) {
  // A file that cannot be read is reported and left alone, never overwritten.
  auto templates = loadTemplates(env);
  if (!templates) {
    console.out << "Error: " << templates.error().message() << "\n";
    return 0;
  }
  EmailTemplate* existing = findTemplate(*templates, name);
  EmailTemplate edited;
  if (existing != nullptr) {
    edited = *existing;
  } else {
    edited.Name = name;
  }
  // Files first, so that an unreadable one changes nothing.
  for (auto [path, field] :
       {std::pair{&given.bodyFile, &edited.Body}, std::pair{&given.htmlFile, &edited.HTML}}) {
    if (!*path) continue;
    auto text = readBody(**path, console);
    if (!text) {
      console.out << fmt::format("Error reading {}: {}\n", **path, text.error().message());
      return 1;
    }
    *field = std::move(*text);
  }
  if (given.subject) edited.Subject = *given.subject;

  const bool nothingGiven = !given.subject && !given.bodyFile && !given.htmlFile;
  const bool ask = nothingGiven || isTerminal(console.inFd);
  if (ask && (!given.subject || !given.bodyFile)) {
    console.out << "Enter template fields (empty to skip):\n";
  }
  if (ask && !given.subject) {
    // Subjects have blanks: the whole line is the answer, trimmed; blanks only is none.
    console.out << "Subject [" << edited.Subject << "]: " << std::flush;
    if (auto line = readWholeLine(console.in)) {
      if (auto subject = trimSpace(*line); !subject.empty()) edited.Subject = subject;
    }
  }
  if (ask && !given.bodyFile) {
    console.out << "Body [" << edited.Body << "]: " << std::flush;
    if (auto body = readLimitedLine(console.in)) edited.Body = std::move(*body);
  }

  edited.Vars = extractVars(edited.Subject + edited.Body + edited.HTML);
  edited.Updated = rfc3339(env.now());
  if (existing != nullptr) {
    *existing = std::move(edited);
  } else {
    templates->push_back(std::move(edited));
  }

  if (auto status = saveTemplates(env, *templates); !status) {
    console.out << "Error saving: " << status.error().message() << "\n";
    return 0;
  }
  console.out << "\u2713 Template '" << name << "' saved.\n";
  return 0;
}

int cmdTemplatesDelete(const std::string& name, Console& console, const Environment& env) {
  auto templates = loadTemplates(env);
  if (!templates) {
    console.out << "Error: " << templates.error().message() << "\n";
    return 1;
  }
  const auto found = std::find_if(templates->begin(), templates->end(),
                                  [&](const EmailTemplate& t) { return t.Name == name; });
  if (found == templates->end()) {
    console.out << "Error: no template named " << name << "\n";
    return 1;
  }
  templates->erase(found);
  if (auto status = saveTemplates(env, *templates); !status) {
    console.out << "Error saving: " << status.error().message() << "\n";
    return 1;
  }
  console.out << "\u2713 Template '" << name << "' deleted.\n";
  return 0;
}

}  // namespace postwick
