# bash completion for postwick                                 -*- shell-script -*-
#
# Command words (also after help), templates, suppressed, bounces, queue and
# config subcommands, the configuration's keys after config get, set and
# unset, the options of send, sent, metrics, serve, check, setup and templates
# add, login's providers and options, template names from the templates file after --template and
# templates show, add, delete and rm, and file names after --file,
# --body-file, --html-file and --recipients. Every option but the flags takes
# one value, the next word.

_postwick_commands="setup use-defaults link unlink login logout send sent serve templates metrics
  suppressed bounces sendmail queue check config version help"
# The keys of config.json, as `postwick config show` lists them.
_postwick_config_keys="host port user password from sender_name auth_type api_key from_domain
  relay_host webhook_url max_sends_per_hour max_attachment_size password_command tracking_url
  unsubscribe_mailto batch_guard_hours helo_name relay_hosts bounce_address bounce_separator
  bounce_imap_url bounce_imap_user bounce_imap_password bounce_imap_password_command
  bounce_imap_move_to bounce_fetch_minutes dsn queue_expire_days"
_postwick_check_options="--host --port --user --json"
_postwick_templates_subcommands="list ls show add delete rm sync"
_postwick_templates_add_options="--subject --body-file --html-file"
_postwick_send_options="--to -t --cc --bcc -c --reply-to --subject -s --body -b --html-body -B
  --body-file --html-file --file -f --from-name -F --max-size --from-domain --relay-host
  --webhook --template --vars --recipients --connections --per-connection --pace --retry-for"
_postwick_send_flags="--dry-run --json --resume --again --yes --wait --list-unsubscribe
  --no-footer --track-links --no-track --queue"
_postwick_sent_options="-n --n --opens --bounces --json --failed --to --batch --csv"
_postwick_sent_valued="-n --n --to --batch"
_postwick_serve_options="--port --host --public"
_postwick_login_providers="google microsoft oauth"
_postwick_login_options="--user --client-id --client-secret --tenant --auth-url --token-url
  --device-url --scope --smtp-host --smtp-port"
_postwick_login_flags="--device --no-browser"

# The names of the stored templates, one a line. The program writes one key a
# line, but any JSON layout works as long as names hold no quote or backslash.
_postwick_template_names() {
  local file=${HOME:-}/.config/postwick/templates.json
  [[ -r $file ]] || return 0
  grep -o '"name"[[:space:]]*:[[:space:]]*"[^"\\]*"' "$file" | sed 's/.*"\([^"]*\)"$/\1/'
}

# Completes the value of a send option ($1).
_postwick_send_value() {
  local cur=$2
  case $1 in
    --file | -f | --body-file | --html-file | --recipients)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    --template)
      mapfile -t COMPREPLY < <(compgen -W "$(_postwick_template_names)" -- "$cur")
      ;;
  esac
}

_postwick_send() {
  local cur=$1 i=2
  # Walk the options before the word under the cursor, skipping their values.
  while ((i < COMP_CWORD)); do
    if [[ " ${_postwick_send_options//$'\n'/ } " == *" ${COMP_WORDS[i]} "* ]]; then
      ((i += 2))
    else
      ((i += 1))
    fi
  done
  if ((i > COMP_CWORD)); then
    _postwick_send_value "${COMP_WORDS[COMP_CWORD - 1]}" "$cur"
  else
    mapfile -t COMPREPLY < <(compgen -W "$_postwick_send_options $_postwick_send_flags" -- "$cur")
  fi
}

_postwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$_postwick_commands" -- "$cur")
    return 0
  fi
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  case ${COMP_WORDS[1]} in
    help)
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$_postwick_commands" -- "$cur")
      ;;
    send) _postwick_send "$cur" ;;
    sent | log)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "show $_postwick_sent_options" -- "$cur")
      elif [[ ${COMP_WORDS[2]} == show ]]; then
        ((COMP_CWORD == 3)) || mapfile -t COMPREPLY < <(compgen -W "--json" -- "$cur")
      elif [[ " $_postwick_sent_valued " != *" $previous "* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_postwick_sent_options" -- "$cur")
      fi
      ;;
    metrics)
      mapfile -t COMPREPLY < <(compgen -W "--json --all" -- "$cur")
      ;;
    setup)
      mapfile -t COMPREPLY < <(compgen -W "--check" -- "$cur")
      ;;
    check)
      [[ " --host --port --user " == *" $previous "* ]] ||
        mapfile -t COMPREPLY < <(compgen -W "$_postwick_check_options" -- "$cur")
      ;;
    config)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "show get set unset" -- "$cur")
      elif ((COMP_CWORD == 3)) && [[ " get set unset " == *" ${COMP_WORDS[2]} "* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_postwick_config_keys//$'\n'/ }" -- "$cur")
      fi
      ;;
    suppressed)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "list add remove --json" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "--json" -- "$cur")
      fi
      ;;
    bounces)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "read fetch" -- "$cur")
      elif [[ ${COMP_WORDS[2]} == read && $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "--json --dry-run" -- "$cur")
      fi
      ;;
    queue)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "list flush show remove" -- "$cur")
      elif [[ ${COMP_WORDS[2]} == flush ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--all" -- "$cur")
      fi
      ;;
    login)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "$_postwick_login_providers --status --check" -- "$cur")
      elif [[ " ${_postwick_login_options//$'\n'/ } " != *" ${COMP_WORDS[COMP_CWORD - 1]} "* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_postwick_login_options $_postwick_login_flags" -- "$cur")
      fi
      ;;
    serve)
      [[ " $_postwick_serve_options " == *" ${COMP_WORDS[COMP_CWORD - 1]} "* ]] ||
        mapfile -t COMPREPLY < <(compgen -W "$_postwick_serve_options" -- "$cur")
      ;;
    templates)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "$_postwick_templates_subcommands" -- "$cur")
      elif ((COMP_CWORD == 3)) && [[ " show add delete rm " == *" ${COMP_WORDS[2]} "* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_postwick_template_names)" -- "$cur")
      elif [[ ${COMP_WORDS[2]} == add ]]; then
        case $previous in
          --body-file | --html-file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
          --subject) ;;
          *) mapfile -t COMPREPLY < <(compgen -W "$_postwick_templates_add_options" -- "$cur") ;;
        esac
      fi
      ;;
  esac
  return 0
}

complete -F _postwick postwick
