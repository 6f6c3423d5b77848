/*
 * Builds the completion command: with no argument it writes its help text, and with a shell name
 * it writes that shell's completion script, generated from the root command, to the command's
 * output. The long description carries the per-shell setup steps shown in that help.
 */
#include "cmd/completion/completion.h"

#include <map>
#include <string>

#include "cli/complete.h"

namespace zelvan::cmd::completion {

namespace {

const char* const longDesc = R"TXT(Generate shell completion scripts for Zelvan CLI commands.

The exact config file locations might vary based on your system. Make sure to restart your
shell before testing whether completions are working.

### Bash
You may need to install the bash-completion package first; its source is at https://github.com/scop/bash-completion.
Add this to your `~/.bash_profile`:

	eval "$(zelvan completion bash)"
	
### Zsh
	
Generate a `_zelvan` completion script and put it somewhere in your `$fpath`:

	zelvan completion zsh > /usr/local/share/zsh/site-functions/_zelvan

Ensure that the following is present in your `~/.zshrc`:

	autoload -U compinit
	compinit -i
	
### Fish
Generate a `zelvan.fish` completion script:

	zelvan completion fish > ~/.config/fish/completions/zelvan.fish
	
### PowerShell
	
	zelvan completion powershell | Out-String | Invoke-Expression
	
To load completions for every new session, run
	
	zelvan completion powershell > zelvan.ps1

and source this `zelvan.ps1` from your PowerShell profile.)TXT";

}  // namespace

std::unique_ptr<cli::Command> CmdCompletion() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "completion [bash|zsh|fish|powershell]";
  cmd->shortDesc = "Generate shell completion scripts";
  cmd->longDesc = longDesc;
  cmd->disableFlagsInUseLine = true;
  cmd->validArgs = {"bash", "zsh", "fish", "powershell"};
  cmd->args = cli::maximumNArgs(1);
  // Runs without a usable profile.
  cmd->preRun = [](cli::Command&, const cli::Args&) { return Ok(); };
  cmd->run = [](cli::Command& self, const cli::Args& args) -> Status {
    using Generator = Status (*)(cli::Command&, io::Writer&);
    // Built once, on the first run; each generator is handed self.root(), so the script covers the
    // tree from the root rather than the completion command alone.
    static const std::map<std::string, Generator> generators = {
        {"bash", cli::genBashCompletion},
        {"zsh", cli::genZshCompletion},
        {"fish", cli::genFishCompletion},
        {"powershell", cli::genPowerShellCompletion},
    };
    // A first argument missing from generators matches neither branch, so st stays Ok and the run
    // writes nothing.
    Status st = Ok();
    if (args.empty()) {
      st = self.out().write(self.helpString());
    } else if (auto it = generators.find(args[0]); it != generators.end()) {
      st = it->second(self.root(), self.out());
    }
    // A failed write or generation goes through cli::fatal with its error instead of being
    // returned as a plain status.
    if (!st.ok()) return cli::fatal(self, st.error());
    return Ok();
  };
  return cmd;
}

}  // namespace zelvan::cmd::completion
