/*
 * Adds to the local store those of the linked account's custom templates whose names it lacks.
 * cmdTemplatesSync drives the run in order: load the config for the API key, get the list, get
 * each entry's content with a request of its own, then load, merge and save the local templates. A
 * failure outside the loop ends the run with a message and nothing saved, while a failure on one
 * entry costs only that entry. The file-local helpers hand failures back, and the command does the
 * printing.
 */
#include "cli/templates_sync_command.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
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

// The entries of the list answer's custom_templates, each still undecoded;
// builtin_templates must be a list too but is not used.
Result<std::vector<Json>> customEntries(std::string_view body) {
  auto answer = parseJson(body);
  if (!answer) return fail(answer.error());
  // A body of JSON null counts as an empty list, not as an error.
  if (answer->is_null()) return std::vector<Json>{};
  if (!answer->is_object()) return fail(typeError(*answer, "object", "the template list"));
  std::vector<Json> entries;
  for (const char* key : {"builtin_templates", "custom_templates"}) {
    const Json* list = findMember(*answer, key);
    // An absent or null list is passed over, so "{}" yields no entries and the sync still goes on
    // to its merge.
    if (list == nullptr || list->is_null()) continue;
    if (!list->is_array())
      return fail(typeError(*list, "list", std::string("field \"") + key + "\""));
    // The string_view makes this compare characters; comparing the two char pointers directly
    // would compare addresses.
    if (std::string_view(key) == "custom_templates") entries.assign(list->begin(), list->end());
  }
  return entries;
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
  std::string updatedAt;
};

// An entry that is not an object with text members is skipped.
std::optional<TemplateEntry> decodeEntry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  TemplateEntry decoded;
  std::string type;
  // The type is read for the check alone and its value is dropped.
  if (!readField(entry, "name", decoded.name) || !readField(entry, "type", type) ||
      !readField(entry, "updated_at", decoded.updatedAt)) {
    return std::nullopt;
  }
  return decoded;
}

// The `content` of a content answer, or nothing when the body is no such object.
std::optional<std::string> decodeContent(std::string_view body) {
  auto answer = parseJson(body);
  if (!answer || !(answer->is_object() || answer->is_null())) return std::nullopt;
  std::string content, name;
  // Here too the name only has to pass the check; the caller keeps the name from the list entry.
  if (!readField(*answer, "content", content) || !readField(*answer, "name", name)) {
    return std::nullopt;
  }
  return content;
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
  // loadConfig gives the defaults, whose APIKey is empty, when there is no config file, so a fresh
  // install ends here and not at the error above.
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
  // The list must come with exactly 200, while the content requests below take any status from 200
  // to 299.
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
  for (const Json& element : *entries) {
    auto entry = decodeEntry(element);
    // Skipped without a message, so the number synced can be lower than the number listed with no
    // warning to explain it.
    if (!entry) continue;
    auto answer =
        serviceGet(env, "/api/v2/templates/" + pathSegment(entry->name) + "/content", config->APIKey);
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
    // The one content fills both Body and HTML. The name is stored as the server sent it; only the
    // request path uses the encoded form.
    fetched.push_back(EmailTemplate{.Name = entry->name,
                                    .Subject = "Template: " + entry->name,
                                    .Body = *content,
                                    .HTML = *content,
                                    .Vars = extractVars(*content),
                                    .Updated = entry->updatedAt});
  }

  // Read only after the downloads, so that a template edited while they ran is merged in its new
  // state. When this fails nothing is saved, as the fetched templates alone would replace the
  // store.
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
  // The fetched count includes templates that the merge left out: 2 local and 3 fetched with one
  // name in common print 2, 3 and a total of 4.
  out << "✓ Synced " << fetched.size() << " templates (local: " << local->size()
      << ", remote: " << fetched.size() << ", total: " << merged.size() << ")\n";
  return 0;
}

}  // namespace postwick
