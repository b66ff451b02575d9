#include "cli/templates_command.h"

#include <string_view>

#include "base/clock.h"
#include "base/columns.h"
#include "base/strings.h"
#include "base/terminal.h"
#include "cli/commands.h"
#include "cli/templates_sync_command.h"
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

int addTemplate(const Args& rest, Console& console, const Environment& env) {
  if (rest.empty()) {
    console.out << "Usage: postwick templates add <name>\n"
                << "  Opens editor to create/edit a template.\n";
    return 0;
  }
  return cmdTemplatesAdd(rest[0], console, env);
}

int syncTemplates(const Args&, Console& console, const Environment& env) {
  return cmdTemplatesSync(console, env);
}

struct Subcommand {
  std::string_view word;
  int (*run)(const Args& rest, Console& console, const Environment& env);
};

constexpr Subcommand kSubcommands[] = {
    {"list", listTemplates}, {"ls", listTemplates}, {"show", showTemplate},
    {"add", addTemplate},    {"sync", syncTemplates},
};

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
  return 0;
}

int cmdTemplatesList(Console& console, const Environment& env) {
  auto templates = loadTemplates(env);
  if (!templates) {
    console.out << "Error: " << templates.error().message() << "\n";
    return 0;
  }
  if (templates->empty()) {
    console.out << "No templates found. Use 'postwick templates sync' to fetch from Tavomi.\n";
    return 0;
  }
  console.out << "=== Templates (" << templates->size() << ") ===\n\n";
  for (const auto& t : *templates) {
    // Padded to 20 characters, not bytes, so that non-ASCII names line up.
    const size_t width = displayWidth(t.Name);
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

int cmdTemplatesAdd(const std::string& name, Console& console, const Environment& env) {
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

  console.out << "Enter template fields (empty to skip):\n";
  // Subjects have blanks: the whole line is the answer, trimmed; blanks only is none.
  console.out << "Subject [" << edited.Subject << "]: " << std::flush;
  if (auto line = readWholeLine(console.in)) {
    if (auto subject = trimSpace(*line); !subject.empty()) edited.Subject = subject;
  }
  console.out << "Body [" << edited.Body << "]: " << std::flush;
  if (auto body = readLimitedLine(console.in)) edited.Body = std::move(*body);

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

}  // namespace postwick
