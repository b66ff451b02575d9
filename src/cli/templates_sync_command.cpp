#include "cli/templates_sync_command.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "base/http_client.h"
#include "base/json_record.h"
#include "config/build_settings.h"
#include "config/config.h"
#include "config/service.h"

namespace postwick {
namespace {

// Set on each request separately, so a sync of many templates can take far longer in total.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

// One authenticated GET to the service.
Result<HttpResponse> serviceGet(const Environment& env, const std::string& path,
                                const std::string& apiKey) {
  HttpRequest request;
  request.url = std::string(serviceBaseURL) + path;
  request.headers = {bearerHeader(apiKey), "Accept: application/json"};
  request.timeout = kRequestTimeout;
  return httpRequest(env, request);
}

// The list answer: builtin_templates must be a list too but is not used.
struct TemplateList {
  std::vector<JsonText> builtin;
  std::vector<JsonText> custom;
};

constexpr JsonField<TemplateList> kListFields[] = {
    {"builtin_templates", &TemplateList::builtin},
    {"custom_templates", &TemplateList::custom},
};
constexpr RecordShape kListShape = oneRecord("the template list of type object");

// The entries of the list answer's custom_templates, each still undecoded.
Result<std::vector<JsonText>> customEntries(const std::string& body) {
  auto answer = decodeRecord<TemplateList>(body, kListFields, kListShape);
  if (!answer) return fail(answer.error());
  return answer->value_or(TemplateList()).custom;
}

// `name` as one path segment, whatever characters it holds: percent-encoded,
// and "." and ".." written with escaped dots, which no client collapses.
std::string pathSegment(std::string_view name) {
  // The names come from the server's answer and land between "/api/v2/templates/" and "/content",
  // so a raw ".." could turn the path into "/api/v2/content".
  if (name == "." || name == "..") return name == "." ? "%2E" : "%2E%2E";
  return percentEncode(name);
}

struct TemplateEntry {
  std::string name;
  std::string type;
  std::string updatedAt;
};

constexpr JsonField<TemplateEntry> kEntryFields[] = {
    {"name", &TemplateEntry::name},
    {"type", &TemplateEntry::type},
    {"updated_at", &TemplateEntry::updatedAt},
};
constexpr RecordShape kEntryShape = oneRecord("a template entry");

// An entry that is not an object with text members is skipped.
std::optional<TemplateEntry> decodeEntry(const JsonText& entry) {
  auto decoded = decodeRecord<TemplateEntry>(entry.text, kEntryFields, kEntryShape);
  if (!decoded) return std::nullopt;
  return *decoded;
}

struct ContentAnswer {
  std::string content;
  std::string name;
};

constexpr JsonField<ContentAnswer> kContentFields[] = {
    {"content", &ContentAnswer::content},
    {"name", &ContentAnswer::name},
};
constexpr RecordShape kContentShape = oneRecord("the content answer of type object");

// The `content` of a content answer, or nothing when the body is no such object.
std::optional<std::string> decodeContent(const std::string& body) {
  auto answer = decodeRecord<ContentAnswer>(body, kContentFields, kContentShape);
  if (!answer) return std::nullopt;
  return answer->value_or(ContentAnswer()).content;
}

}  // namespace

std::vector<EmailTemplate> mergeTemplates(const std::vector<EmailTemplate>& local,
                                          const std::vector<EmailTemplate>& fetched) {
  std::vector<EmailTemplate> merged = local;
  std::set<std::string, std::less<>> localNames;
  for (const auto& t : local) localNames.insert(t.Name);
  for (const auto& t : fetched) {
    // The set is not extended in this loop, which is why fetched templates never displace one
    // another. Update times are not compared, so a local template stays as it is even when the
    // service has a newer one.
    if (!localNames.contains(t.Name)) merged.push_back(t);
  }
  return merged;
}

int cmdTemplatesSync(Console& console, const Environment& env) {
  std::ostream& out = console.out;
  auto config = loadConfig(env);
  if (!config) {
    out << "Error loading config: " << config.error().message() << "\n";
    return 0;
  }
  if (config->APIKey.empty()) {
    out << "Not linked to Tavomi. Run 'postwick link' first.\n";
    return 0;
  }
  auto list = serviceGet(env, "/api/v2/templates", config->APIKey);
  if (!list) {
    out << "Error fetching templates: " << list.error().message() << "\n";
    out << "Using offline mode — sync will retry later.\n";
    return 0;
  }
  if (list->status != 200) {
    out << "Server returned " << list->status << " — templates unavailable.\n";
    if (list->status == 401) {
      out << "Invalid API key. Run 'postwick unlink' then 'postwick link' to re-authenticate.\n";
    }
    return 0;
  }
  auto entries = customEntries(list->body);
  if (!entries) {
    out << "Error parsing templates: " << entries.error().message() << "\n";
    return 0;
  }

  std::vector<EmailTemplate> fetched;
  for (const JsonText& element : *entries) {
    auto entry = decodeEntry(element);
    if (!entry) continue;
    auto answer = serviceGet(env, "/api/v2/templates/" + pathSegment(entry->name) + "/content",
                             config->APIKey);
    if (!answer) {
      out << "  Warning: could not fetch " << entry->name << ": " << answer.error().message()
          << "\n";
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      out << "  Warning: could not fetch " << entry->name << ": server returned " << answer->status
          << "\n";
      continue;
    }
    auto content = decodeContent(answer->body);
    if (!content) {
      out << "  Warning: could not parse " << entry->name << " content\n";
      continue;
    }
    fetched.push_back(EmailTemplate{.Name = entry->name,
                                    .Subject = "Template: " + entry->name,
                                    .Body = *content,
                                    .HTML = *content,
                                    .Vars = extractVars(*content),
                                    .Updated = entry->updatedAt});
  }

  auto local = loadTemplates(env);
  if (!local) {
    out << "Error: " << local.error().message() << "\n";
    return 0;
  }
  auto merged = mergeTemplates(*local, fetched);
  if (auto saved = saveTemplates(env, merged); !saved) {
    out << "Error saving: " << saved.error().message() << "\n";
    return 0;
  }
  out << "✓ Synced " << fetched.size() << " templates (local: " << local->size()
      << ", remote: " << fetched.size() << ", total: " << merged.size() << ")\n";
  return 0;
}

}  // namespace postwick
