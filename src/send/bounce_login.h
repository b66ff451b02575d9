// How `bounces fetch` and the service sign in to the bounce mailbox, from the
// configuration: bounce_imap_password, else the first line printed by
// bounce_imap_password_command, else, when bounce_imap_user is the SMTP user
// signed in by OAuth, that sign-in's access token.
#pragma once

#include "base/environment.h"
#include "base/error.h"
#include "bounces/imap_mailbox.h"
#include "config/config.h"

namespace postwick {

// Errors: "bounce_imap_url is not set", "bounce_imap_user is not set",
// "no secret for the bounce mailbox: set bounce_imap_password or
// bounce_imap_password_command", and those of the password command and the
// sign-in, prefixed with "bounce_imap_password_command: " or left as they are.
Result<ImapLogin> bounceMailboxLogin(const Environment& env, const Config& config);

}  // namespace postwick
