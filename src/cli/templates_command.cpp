/*
 * Dispatches the `templates` subcommands and lists, shows and edits the stored templates. Each of
 * these three operations loads the whole list and works on that copy; only adding changes it, and
 * then writes the whole list back. Usage texts, unknown names and load or save errors are all
 * printed to standard output with status 0. The status of sync is passed on from its own command.
 */
#include "cli/templates_command.h"

#include <algorithm>

#include "base/clock.h"
#include "base/columns.h"
#include "base/strings.h"
#include "base/terminal.h"
#include "cli/commands.h"
#include "templates/template_store.h"
#include "cli/templates_sync_command.h"

namespace postwick {
namespace {

// The first template called `name`, or end().
std::vector<EmailTemplate>::iterator findTemplate(std::vector<EmailTemplate>& templates,
                                                  const std::string& name) {
  // Names are compared exactly, case included. The iterator points into the caller's vector and is
  // good only until that vector grows.
  return std::find_if(templates.begin(), templates.end(),
                      [&](const EmailTemplate& t) { return t.Name == name; });
}

}  // namespace

int cmdTemplates(const Args& args, Console& console, const Environment& env) {
  if (args.empty()) {
    console.out << "Usage: postwick templates <subcommand> [options]\n"
                << "Subcommands: sync, list, show, add\n";
    return 0;
  }
  const std::string& word = args[0];
  if (word == "list" || word == "ls") return cmdTemplatesList(console, env);
  if (word == "show") {
    if (args.size() < 2) {
      console.out << "Usage: postwick templates show <name>\n";
      return 0;
    }
    return cmdTemplatesShow(args[1], console, env);
  }
  if (word == "add") {
    if (args.size() < 2) {
      console.out << "Usage: postwick templates add <name>\n"
                  << "  Opens editor to create/edit a template.\n";
      return 0;
    }
    return cmdTemplatesAdd(args[1], console, env);
  }
  if (word == "sync") return cmdTemplatesSync(console, env);
  console.out << "Unknown subcommand: " << word << "\n";
  return 0;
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
  auto it = findTemplate(*templates, name);
  if (it == templates->end()) {
    console.out << "Template '" << name << "' not found.\n";
    return 0;
  }
  console.out << "=== Template: " << it->Name << " ===\n\n"
              << "Subject: " << it->Subject << "\n";
  // The variables and the HTML part are left out when empty, while the subject, body and update
  // time are printed regardless.
  if (!it->Vars.empty()) console.out << "Variables: " << join(it->Vars, ", ") << "\n";
  console.out << "\nBody:\n" << it->Body << "\n";
  if (!it->HTML.empty()) console.out << "\nHTML:\n" << it->HTML << "\n";
  console.out << "\nUpdated: " << it->Updated << "\n";
  return 0;
}

// Creates a template or edits the first one with this name, asking only for subject and body. Any
// HTML the stored template has is carried over unchanged, since the work starts from a copy of it.
int cmdTemplatesAdd(const std::string& name, Console& console, const Environment& env) {
  // A file that cannot be read is reported and left alone, never overwritten.
  auto templates = loadTemplates(env);
  if (!templates) {
    console.out << "Error: " << templates.error().message() << "\n";
    return 0;
  }
  auto existing = findTemplate(*templates, name);
  EmailTemplate edited;
  if (existing != templates->end()) {
    // The answers go into a copy, so the entry in the list stays as loaded until all fields are
    // ready.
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
  // The body is replaced only when the reader returns a line, and it is stored without the
  // trimming that the subject gets.
  if (auto body = readLimitedLine(console.in)) edited.Body = std::move(*body);

  // The variables are worked out after both answers, so they match the final texts. The HTML is
  // included because it may use variables that subject and body do not.
  edited.Vars = extractVars(edited.Subject + edited.Body + edited.HTML);
  edited.Updated = rfc3339(env.now());
  // `existing` is still valid here because nothing has been added to the vector since the lookup.
  // push_back may move the elements, so the iterator must not be used after it.
  if (existing != templates->end()) {
    *existing = std::move(edited);
  } else {
    templates->push_back(std::move(edited));
  }

  // Until this call the change exists only in memory; the confirmation is printed only once the
  // save has succeeded.
  if (auto status = saveTemplates(env, *templates); !status) {
    console.out << "Error saving: " << status.error().message() << "\n";
    return 0;
  }
  console.out << "\u2713 Template '" << name << "' saved.\n";
  return 0;
}

}  // namespace postwick
