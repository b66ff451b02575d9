// `postwick templates sync`: fetches the linked account's templates and adds
// the ones whose names are not yet in the local list.
#pragma once

#include <vector>

#include "cli/console.h"
#include "templates/template_store.h"

namespace postwick {

// Returns the exit status (0 for every outcome, as for every templates command).
int cmdTemplatesSync(Console& console, const Environment& env);

// Every local template in order, then every fetched template whose name no
// local template has. Fetched templates sharing a name with each other all stay.
std::vector<EmailTemplate> mergeTemplates(const std::vector<EmailTemplate>& local,
                                          const std::vector<EmailTemplate>& fetched);

}  // namespace postwick
