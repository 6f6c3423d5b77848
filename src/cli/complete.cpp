/*
 * Answers shell completion requests and writes the completion scripts that send them. complete()
 * finds the command named by the finished words, scans its remaining words for flags and values,
 * lets completionContext flags take their typed values, then offers flag values, flag names,
 * subcommand names or argument candidates, together with directive bits (kCompleteNoFiles,
 * kCompleteError). newCompletionRequestCommand wraps complete() in the hidden "__complete"
 * command, which prints one candidate per line and then ":<directive>". The bash script carries
 * static lists of commands, flags and enumerated values and calls the program only for the rest;
 * the zsh, fish and PowerShell scripts ask __complete for each completion. writeScript puts the
 * program's name into every template.
 */
#include "cli/complete.h"

#include <string_view>
#include <utility>

#include "base/strings.h"
#include "cli/internal.h"

namespace zelvan::cli {

namespace {

// A candidate's description: the first line of the text, without tabs.
std::string oneLine(std::string_view text) {
  // Keeps the text up to the first line feed, or all of it when there is none. Tabs and carriage
  // returns become blanks because a tab separates the word from its description in a candidate
  // line: "List sources\nMore" gives "List sources".
  std::string line(text.substr(0, text.find('\n')));
  for (char& c : line) {
    if (c == '\t' || c == '\r') c = ' ';
  }
  return line;
}

// With an empty description the line is the bare word, so no trailing tab reaches the shell:
// ("list", "List sources") gives "list\tList sources", and ("list", "") gives "list".
std::string candidate(std::string_view word, std::string_view description) {
  std::string desc = oneLine(description);
  return desc.empty() ? std::string(word) : std::string(word) + "\t" + desc;
}

// A word that a shell can take back as one candidate.
bool printable(std::string_view word) {
  // Any byte below 0x20, or DEL, rejects the word, so a candidate cannot split one __complete
  // output line into two or send control characters to the terminal. Bytes from 0x80 up pass, so
  // UTF-8 words are kept.
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Hidden and deprecated commands are never offered, in completion or in the bash script's lists.
bool offered(const Command& cmd) { return !cmd.hidden && cmd.deprecated.empty(); }

bool offered(const Flag& flag) { return !flag.hidden && flag.deprecated.empty(); }

void addValues(Completions& out, const Flag& flag, std::string_view prefix, std::string_view typed) {
  // Enumerated values come first; the completeValues source is asked only when the value lists
  // none.
  std::vector<std::string> allowed = flag.value->allowedValues();
  // Computed before the fallback, so a flag that has a completeValues source counts as listed even
  // when that source returns nothing, and then file names are withheld. With prefix "--format=",
  // typed "js" and allowed {json, yaml}, the only candidate is "--format=json".
  const bool listed = !allowed.empty() || flag.completeValues;
  if (allowed.empty() && flag.completeValues) allowed = flag.completeValues();
  for (const auto& v : allowed) {
    if (startsWith(v, typed) && printable(v)) out.candidates.push_back(std::string(prefix) + v);
  }
  // Free text (a file name, mostly) when the value lists no words.
  out.directive = listed ? kCompleteNoFiles : 0;
}

// What the words before the one being typed say about it.
struct Scan {
  // The words that are neither flags nor flag values, in order; after "--", every word.
  Args positional;
  Flag* pending = nullptr;                            // the last word is this flag, which wants a value
  bool dashdash = false;                              // "--" came: no more flags
  std::vector<std::pair<Flag*, std::string>> values;  // flags given with their value, in order
};

// Walks the words as the flag parser would. A word that follows a flag wanting a value is that
// value even when it starts with '-'. A lone "-" and words without a leading '-' are positional.
// An unknown long flag is skipped without touching the next word, so that word is then judged on
// its own.
Scan scan(const detail::FlagTable& table, const Args& words) {
  Scan s;
  for (const auto& w : words) {
    if (s.pending != nullptr) {
      s.values.emplace_back(s.pending, w);
      s.pending = nullptr;
      continue;
    }
    if (s.dashdash || w.size() < 2 || w[0] != '-') {
      s.positional.push_back(w);
      continue;
    }
    if (w == "--") {
      s.dashdash = true;
      continue;
    }
    if (w[1] == '-') {
      if (size_t eq = w.find('='); eq != std::string::npos) {
        // "--name=value" records the value only for a known flag; a boolean flag given this way is
        // recorded as well.
        Flag* f = table.lookup(std::string_view(w).substr(2, eq - 2));
        if (f != nullptr) s.values.emplace_back(f, w.substr(eq + 1));
        continue;
      }
      Flag* f = table.lookup(std::string_view(w).substr(2));
      // A boolean long flag never takes the next word as its value.
      if (f != nullptr && !f->value->isBool()) s.pending = f;
      continue;
    }
    // -abc (booleans) or -ovalue.
    for (size_t i = 1; i < w.size(); ++i) {
      // Each letter is looked up as a shorthand, and the scan stops at an unknown letter. The
      // first letter that wants a value takes the rest of the word, or the next word when it is
      // last: with -v boolean and -o taking a value, "-vo" leaves o pending and "-vojson" records
      // (o, "json").
      Flag* f = table.lookupShorthand(w[i]);
      if (f == nullptr) break;
      if (!f->value->isBool()) {
        if (i + 1 == w.size()) {
          s.pending = f;
        } else {
          s.values.emplace_back(f, w.substr(i + 1));
        }
        break;
      }
    }
  }
  return s;
}

}  // namespace

Completions complete(Command& root, const Args& words) {
  Completions out;
  // The last word is the one being typed; the script sends an empty word when the cursor starts a
  // new one. With no words at all, typed is empty and before is empty.
  std::string typed = words.empty() ? std::string() : words.back();
  Args before(words.begin(), words.empty() ? words.end() : words.end() - 1);
  // Only the finished words pick the command, so a partly typed subcommand name is never taken for
  // one. found.args are the words after the command path.
  detail::Found found = detail::findCommand(root, before);
  // An unknown command among the finished words gives no candidates and forbids file names.
  if (found.error) return {{}, kCompleteError | kCompleteNoFiles};
  Command& cmd = *found.command;
  detail::FlagTable table = detail::flagsOf(cmd);
  Scan s = scan(table, found.args);
  // The flags that decide what is offered (a profile, a settings file) take
  // the values typed on the line first.
  bool context = false;
  for (const auto& [flag, value] : s.values) {
    // Only completionContext flags are set here, and on the tree's live flag values. A value that
    // fails to parse is ignored and does not count.
    if (flag->completionContext && flag->value->set(value).ok()) context = true;
  }
  // The hook runs once, only when a context flag took a value, and before argCompletion or
  // completeValues is asked, so those sources see the chosen settings.
  if (context && root.completionContextSet) root.completionContextSet();

  // The previous word was a flag that wants a value, so the typed word is that value even when it
  // starts with '-'.
  if (s.pending != nullptr) {
    addValues(out, *s.pending, "", typed);
    return out;
  }
  // After "--", a word starting with '-' is an argument, not a flag.
  if (!s.dashdash && startsWith(typed, "-")) {
    out.directive = kCompleteNoFiles;
    size_t eq = typed.find('=');
    // For "--format=js", only the value is completed, and each candidate keeps "--format=". For a
    // boolean or unknown flag there are no candidates, and file names are still withheld.
    if (startsWith(typed, "--") && eq != std::string::npos) {
      Flag* f = table.lookup(std::string_view(typed).substr(2, eq - 2));
      if (f != nullptr && !f->value->isBool()) addValues(out, *f, typed.substr(0, eq + 1), typed.substr(eq + 1));
      return out;
    }
    for (const Flag* f : table.all()) {
      if (!offered(*f)) continue;
      if (startsWith("--" + f->name, typed)) out.candidates.push_back(candidate("--" + f->name, f->usage));
      // The short form is offered only while the typed word is at most two characters: typed "-"
      // offers "--name" and "-n" for every offered flag, while typed "--n" offers long forms only.
      if (f->shorthand != 0 && typed.size() <= 2) {
        std::string shortForm = {'-', f->shorthand};
        if (startsWith(shortForm, typed)) out.candidates.push_back(candidate(shortForm, f->usage));
      }
    }
    return out;
  }

  bool group = false;
  // commands() makes any subcommands left for later. A command whose children are all hidden or
  // deprecated is completed as a leaf.
  for (const auto& child : cmd.commands()) group = group || offered(*child);
  if (group) {
    out.directive = kCompleteNoFiles;
    // Once a positional word stands under a group, nothing more is offered, and file names are
    // withheld.
    if (!s.positional.empty()) return out;
    for (const auto& child : cmd.commands()) {
      if (!offered(*child)) continue;
      std::string name = child->name();
      if (startsWith(name, typed)) {
        out.candidates.push_back(candidate(name, child->shortDesc));
        continue;
      }
      // Aliases are tried only when the name does not match and something has been typed, so an
      // empty word lists each command once, by its name.
      if (typed.empty()) continue;
      for (const auto& alias : child->aliases) {
        if (startsWith(alias, typed)) out.candidates.push_back(candidate(alias, child->shortDesc));
      }
    }
    return out;
  }

  // validArgs candidates carry no description and are filtered only by prefix.
  for (const auto& v : cmd.validArgs) {
    if (startsWith(v, typed)) out.candidates.push_back(v);
  }
  // argCompletion is asked only for the first argCompletionPositions positional arguments. With
  // positions 1, it answers while s.positional is empty, and after one argument completion falls
  // to fileArgs.
  bool dynamic =
      cmd.argCompletion && (cmd.argCompletionPositions < 0 || s.positional.size() < size_t(cmd.argCompletionPositions));
  if (dynamic) {
    for (const auto& c : cmd.argCompletion(cmd, s.positional, typed)) {
      // Only the part before the tab is matched against the typed word and checked for
      // printability; the whole line, description included, is kept.
      std::string_view word = std::string_view(c).substr(0, c.find('\t'));
      if (startsWith(word, typed) && printable(word)) out.candidates.push_back(c);
    }
  }
  // File names are offered only when no static or dynamic source applies at this position. A
  // command with validArgs never offers files, even when none of them matched.
  bool files = cmd.fileArgs && cmd.validArgs.empty() && !dynamic;
  out.directive = files ? 0 : kCompleteNoFiles;
  return out;
}

std::unique_ptr<Command> newCompletionRequestCommand() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "__complete [command-line]";
  cmd->shortDesc = "Request shell completion choices for the specified command-line";
  cmd->hidden = true;
  // The words after "__complete" reach the action as typed, including flags meant for the command
  // being completed; arbitraryArgs accepts any number of them.
  cmd->disableFlagParsing = true;
  cmd->args = arbitraryArgs();
  cmd->run = [](Command& self, const Args& args) -> Status {
    Completions c = complete(self.root(), args);
    std::string text;
    // The directive line always comes last, and every script reads the last line as the directive.
    for (const auto& line : c.candidates) text += line + "\n";
    text += ":" + std::to_string(c.directive) + "\n";
    return self.out().write(text);
  };
  return cmd;
}

namespace {

// Single-quoted for bash: 'it'\''s'.
std::string shellQuote(std::string_view word) {
  // Inside single quotes everything is literal, so blanks and '$' need no escaping. Only a quote
  // has to close the string, add an escaped quote and reopen it.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string shellWords(const std::vector<std::string>& words) {
  // The quoted words are joined by single blanks, as the bash array literals in the script expect.
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += shellQuote(w);
  }
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The static lists of one command for the bash script.
void bashCommandInfo(Command& cmd, std::string& info, std::string& values) {
  // Writes one case branch per command, keyed by commandPath, and recurses into the offered
  // children. Each flag with enumerated values adds one branch to `values`, keyed "path|flagname".
  std::vector<std::string> subs, flags, valueFlags;
  for (const auto& child : cmd.commands()) {
    if (!offered(*child)) continue;
    // Entries are "word=name", so an alias ("ls=list") adds the canonical name to the script's
    // path and reaches the same case branch.
    subs.push_back(child->name() + "=" + child->name());
    for (const auto& alias : child->aliases) subs.push_back(alias + "=" + child->name());
  }
  std::string path = cmd.commandPath();
  detail::FlagTable table = detail::flagsOf(cmd);
  for (const Flag* f : table.all()) {
    if (!offered(*f)) continue;
    std::vector<std::string> names{"--" + f->name};
    if (f->shorthand != 0) names.push_back(std::string{'-', f->shorthand});
    for (const auto& n : names) {
      flags.push_back(n);
      // The script uses value_flags to skip the word that follows such a flag when it walks the
      // line.
      if (!f->value->isBool()) valueFlags.push_back(n);
    }
    std::vector<std::string> allowed = f->value->allowedValues();
    // Flags with no enumerated list get no branch and fall to the script's "*) return 1". The
    // script then asks the program, which may consult completeValues.
    if (allowed.empty()) continue;
    std::string pattern;
    for (const auto& n : names) {
      if (!pattern.empty()) pattern += '|';
      // Each pattern is the quoted "path|--name" or "path|-n" and is matched against "$1|$2" in
      // __FNAME_flag_values, for example 'prog get|--output'|'prog get|-o'.
      std::string word = path;
      word += '|';
      word += n;
      pattern += shellQuote(word);
    }
    values += "    " + pattern + ") values=(" + shellWords(allowed) + ") ;;\n";
  }
  // A command with offered subcommands stays "none". For a leaf, validArgs wins ("valid", static
  // list only, argCompletion not asked), then argCompletion ("dynamic"), then fileArgs ("files");
  // otherwise "none".
  const char* args = "none";  // a group, or a command whose arguments are no files
  if (subs.empty() && !cmd.validArgs.empty()) {
    args = "valid";
  } else if (subs.empty() && cmd.argCompletion) {
    args = "dynamic";
  } else if (subs.empty() && cmd.fileArgs) {
    args = "files";
  }
  info += "    " + shellQuote(path) + ")\n";
  info += "        subs=(" + shellWords(subs) + ")\n";
  info += "        flags=(" + shellWords(flags) + ")\n";
  info += "        value_flags=(" + shellWords(valueFlags) + ")\n";
  info += "        valid=(" + shellWords(cmd.validArgs) + ")\n";
  info += std::string("        args=") + args + "\n        ;;\n";
  // Only offered children get branches. A hidden command's name is absent from subs, so the script
  // counts it as an argument.
  for (const auto& child : cmd.commands()) {
    if (offered(*child)) bashCommandInfo(*child, info, values);
  }
}

// A script template with PROG for the program's name and FNAME for the same
// made fit for a function name.
Status writeScript(Command& root, io::Writer& out, std::string text) {
  // PROG keeps the name as it is; FNAME turns each character outside [A-Za-z0-9_] into '_', so
  // "my-tool" gives functions such as _my_tool.
  std::string prog = root.name();
  std::string fname = prog;
  for (char& c : fname) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) c = '_';
  }
  replaceAll(text, "FNAME", fname);
  replaceAll(text, "PROG", prog);
  return out.write(text);
}

}  // namespace

Status genBashCompletion(Command& root, io::Writer& out) {
  std::string info, values;
  // A single walk from the root fills both lists, which are spliced into the two case statements
  // of the script.
  bashCommandInfo(root, info, values);
  // The script walks the finished words and follows subs to build the path. It skips the values of
  // value flags and counts positionals in n, so subcommands are offered only while n is 0. It
  // completes flag values from the lists, flag names from flags, and arguments by the args kind;
  // the program is called only through __FNAME_dynamic. The fallback without _init_completion
  // rejoins "--flag=value", which bash splits at '='.
  std::string text = R"SH(# bash completion for PROG                                  -*- shell-script -*-
#
# The commands, flags and enumerated values are listed below; the program is
# asked ("PROG __complete ...") only for the arguments that no list holds.

# Sets the lists of the command whose path is $1.
__FNAME_command_info() {
    subs=() flags=() value_flags=() valid=() args=files
    case "$1" in
)SH" + info + R"SH(    esac
}

# Sets values to the words that flag $2 of the command $1 accepts; fails when
# the flag takes free text.
__FNAME_flag_values() {
    values=()
    case "$1|$2" in
)SH" + values + R"SH(    *) return 1 ;;
    esac
}

__FNAME_contains() {
    local word=$1 w
    shift
    for w; do [[ $w == "$word" ]] && return 0; done
    return 1
}

__FNAME_files() {
    if declare -F _filedir >/dev/null 2>&1; then
        _filedir
    else
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

# The word under the cursor as the program reads it: an opening quote and
# backslash escapes removed. Sets typed, and quote to the opening quote.
__FNAME_typed() {
    local in=$cur i c
    typed= quote=
    case $in in
    \'* | \"*) quote=${in:0:1} typed=${in:1} typed=${typed%"$quote"}; return ;;
    esac
    for ((i = 0; i < ${#in}; i++)); do
        c=${in:i:1}
        if [[ $c == \\ ]]; then
            i=$((i + 1))
            c=${in:i:1}
        fi
        typed+=$c
    done
}

# Asks the program; offers file names when it has no candidate and its
# directive allows them. A candidate is inserted escaped for the shell
# (blanks, quotes, $ and the like), or as it is after an opening quote.
__FNAME_dynamic() {
    local out line word directive=4 typed quote
    __FNAME_typed
    out=$("${words[0]}" __complete "${words[@]:1:cword-1}" "$typed" 2>/dev/null) || return
    while IFS= read -r line; do
        if [[ $line =~ ^:([0-9]+)$ ]]; then
            directive=${BASH_REMATCH[1]}
            continue
        fi
        [[ -z $line ]] && continue
        word=${line%%$'\t'*}
        [[ -z $quote ]] && printf -v word '%q' "$word"
        COMPREPLY+=("$word")
    done <<<"$out"
    if ((${#COMPREPLY[@]} == 0 && (directive & 5) == 0)); then
        __FNAME_files
    fi
}

_FNAME() {
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
        if [[ $cur == = && $prev == --* ]]; then
            cur= split=true cword=$((cword - 1))
        elif [[ $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == --* ]]; then
            prev=${COMP_WORDS[COMP_CWORD-2]} split=true cword=$((cword - 2))
        fi
    fi
    COMPREPLY=()

    local path=PROG subs flags value_flags valid args values w s found i n=0 skip= dashdash=
    __FNAME_command_info "$path"
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        if [[ -n $skip ]]; then
            skip=
            continue
        fi
        if [[ -z $dashdash && $w == -?* ]]; then
            if [[ $w == -- ]]; then
                dashdash=1
            elif [[ $w != *=* ]] && __FNAME_contains "$w" "${value_flags[@]}"; then
                skip=1
            fi
            continue
        fi
        found=
        if ((n == 0)); then
            for s in "${subs[@]}"; do
                if [[ ${s%%=*} == "$w" ]]; then
                    found=${s#*=}
                    break
                fi
            done
        fi
        if [[ -n $found ]]; then
            path+=" $found"
            __FNAME_command_info "$path"
        else
            n=$((n + 1))
        fi
    done

    if [[ -n $skip || $split == true ]]; then
        if __FNAME_flag_values "$path" "$prev"; then
            COMPREPLY=($(compgen -W "${values[*]}" -- "$cur"))
        elif [[ $split != true ]]; then
            __FNAME_dynamic  # the program's words (profile names), else files
        else
            __FNAME_files
        fi
        return
    fi
    if [[ -z $dashdash && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${flags[*]}" -- "$cur"))
        return
    fi
    case $args in
    none)
        if ((n == 0)); then
            local names=()
            for s in "${subs[@]}"; do names+=("${s%%=*}"); done
            COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
        fi
        ;;
    valid) COMPREPLY=($(compgen -W "${valid[*]}" -- "$cur")) ;;
    dynamic) __FNAME_dynamic ;;
    files) __FNAME_files ;;
    esac
}

complete -F _FNAME PROG
)SH";
  return writeScript(root, out, std::move(text));
}

Status genZshCompletion(Command& root, io::Writer& out) {
  // The words up to CURRENT, including the one being typed, go to __complete. A colon in a word is
  // escaped because _describe reads it as the separator of a description. For "--flag=value"
  // candidates, the "--flag=" prefix is stripped and compset moves it out of the matched part.
  return writeScript(root, out, R"SH(#compdef PROG
# zsh completion for PROG: asks "PROG __complete <words>" for the candidates.

_FNAME() {
    local out directive line word desc
    local -a lines comps
    out=$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[-1]#:}
    [[ $directive == <-> ]] || return 1
    (( directive & 1 )) && return 1
    for line in "${(@)lines[1,-2]}"; do
        [[ -z $line ]] && continue
        word=${line%%$'\t'*}
        word=${word//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            comps+=("$word:$desc")
        else
            comps+=("$word")
        fi
    done
    if (( ${#comps} )); then
        local prefix=""
        if [[ ${words[CURRENT]} == --*=* ]]; then
            prefix=${words[CURRENT]%%=*}=
            comps=("${(@)comps#$prefix}")
            compset -P '*='
        fi
        _describe -t completions 'PROG completions' comps && return 0
        return 1
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ "${funcstack[1]}" == "_FNAME" ]]; then
    _FNAME "$@"
else
    compdef _FNAME PROG
fi
)SH");
}

Status genFishCompletion(Command& root, io::Writer& out) {
  // The finished tokens, without the program name, are sent with the current token last. Candidate
  // lines are printed as they are, and fish takes a tab as the start of a description. The "-e"
  // line removes earlier completions for the program before this one is registered.
  return writeScript(root, out, R"SH(# fish completion for PROG: asks "PROG __complete <words>" for the candidates.

function __FNAME_complete
    set -l args (commandline -opc)
    set -e args[1]
    set -l cur (commandline -ct)
    set -l out (command PROG __complete $args "$cur" 2>/dev/null)
    or return
    test (count $out) -ge 1; or return
    set -l directive (string replace -r '^:' '' -- $out[-1])
    string match -qr '^[0-9]+$' -- $directive; or return
    set -e out[-1]
    test (math "bitand($directive, 1)") -eq 0; or return
    if test (count $out) -gt 0
        printf '%s\n' $out
    else if test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path "$cur"
    end
end

complete -c PROG -e
complete -c PROG -f -a '(__FNAME_complete)'
)SH");
}

Status genPowerShellCompletion(Command& root, io::Writer& out) {
  // Only elements that start before the cursor are sent. When a word is being typed, the last
  // collected element is that word, so it is dropped and sent separately as $last. An empty word
  // is sent as '""' where the version check asks for it, so the program still receives a last
  // word.
  return writeScript(root, out,
                     R"SH(# PowerShell completion for PROG: asks "PROG __complete <words>" for the candidates.

Register-ArgumentCompleter -CommandName 'PROG' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $words = @()
    foreach ($element in $CommandAst.CommandElements | Select-Object -Skip 1) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    if ($WordToComplete -ne '' -and $words.Count -gt 0) {
        $words = $words[0..($words.Count - 2)]
    }
    $last = $WordToComplete
    if ($last -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') { $last = '""' }

    $out = & 'PROG' __complete @words $last 2>$null
    if (-not $out) { return }
    $lines = @($out)
    $directive = 0
    if (-not [int]::TryParse(($lines[-1] -replace '^:', ''), [ref]$directive)) { return }
    if ($directive -band 1) { return }
    $found = $false
    foreach ($line in $lines[0..($lines.Count - 2)]) {
        if ($lines.Count -lt 2 -or $line -eq '') { continue }
        $name, $desc = $line -split "`t", 2
        if (-not $desc) { $desc = $name }
        $found = $true
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
    }
    if (-not $found -and ($directive -band 4)) {
        # Nothing to offer, and no file names either.
        ''
    }
}
)SH");
}

}  // namespace zelvan::cli
