/*
 * Defines `sdd run`, which starts SDD jobs either on the named data sources or, when opts.All is
 * set, on every data source. cmdRun binds the flags into one RunOptions object, and
 * checkRunOptions rejects bad combinations before run does anything. For the all case, run asks
 * for confirmation unless --force is given. run then posts a JSON body to /sdd/run. parseResult
 * reduces the answer to either a job count or sorted lines, one per data source.
 */
#include "cmd/sdd/run.h"

#include <algorithm>
#include <cmath>

#include "client/operations.h"
#include "cmd/common/args.h"
#include "cmd/common/command.h"
#include "formats/json.h"
#include "formats/json_typed.h"
#include "prompt/prompt.h"

namespace zelvan::cmd::sdd {

namespace {

const char* const kExample =
    "# run SDD as a dry run on the specified data sources\n"
    "$ zelvan sdd run \"Datasource One\" \"Datasource Two\" --dryRun --template \"someTemplate\"\n"
    "# run SDD on ALL data sources in zelvan\n"
    "$ zelvan sdd run\n";

const char* const kConfirmation =
    "Warning! This will kick off SDD jobs for EVERY data source in Zelvan.\nAre you sure you want to continue?";

// The checks of the command line, before anything is asked or sent.
Status checkRunOptions(const RunOptions& opts) {
  const SpecifiedRunOptions& run = opts.SpecifiedRunOpts;
  // -1 is the default of --wait, so any other value, including 0, counts as using the option.
  const bool runOptionsUsed = run.DryRun || !run.Template.empty() || run.Wait != -1;
  // Fails when the run covers every data source and any of these options was also given.
  ZCHECK(common::MutuallyExclusive("Can not use --dryRun, --template, or --wait when no data sources are specified",
                                   {opts.All, runOptionsUsed}));
  // A template without --dryRun is rejected even when data sources are named.
  if (!run.Template.empty() && !run.DryRun) {
    return Error::msg("The --template flag can only be used with the --dryRun flag");
  }
  return Ok();
}

// "Started N SDD jobs", N the number truncated toward zero.
Result<std::string> jobCountReport(const formats::Value& count) {
  std::string n;
  // Integers are printed as they are. A float below 2^63 in magnitude is truncated toward zero, so
  // 3.9 gives "Started 3 SDD jobs" and -2.5 gives -2. Larger floats, infinities and non-numbers
  // reach the error branch.
  if (count.isInt()) {
    n = std::to_string(count.asInt());
  } else if (count.isUint()) {
    n = std::to_string(count.asUint());
  } else if (count.isFloat() && std::abs(count.asFloat()) < 9223372036854775808.0) {
    n = std::to_string(static_cast<int64_t>(count.asFloat()));
  } else {
    // The offending value is re-encoded as JSON for the message; if that encoding fails, its error
    // is returned instead.
    ZTRY(std::string shown, formats::encodeJson(count));
    return Error::msg("unexpected \"jobCount\" in the answer: " + shown + " is not a number of jobs");
  }
  return "Started " + n + " SDD jobs";
}

Result<SddJobStatus> readJobStatus(const formats::Value& entry) {
  ZCHECK(formats::expectObject(entry, "SddJobStatus"));
  SddJobStatus status;
  // A null entry returns a default-constructed status without reading any field.
  if (entry.isNull()) return status;
  ZCHECK(formats::readField(entry, "SddJobStatus", "id", status.ID));
  ZCHECK(formats::readField(entry, "SddJobStatus", "state", status.State));
  // "output" is optional; when objectField returns null the status keeps an empty Output.
  ZTRY(const formats::Value* output, formats::objectField(entry, "SddJobStatus", "output", "object"));
  if (output != nullptr) status.Output = output->asObject();
  return status;
}

}  // namespace

// Members come in the fixed order dryRun, wait, optional template, sources, and strings are
// escaped by encodeJson. For example, DryRun on, Wait -1, Template "t" and Sources {"A"} give
// {"dryRun":true,"wait":-1,"template":"t","sources":["A"]}.
Result<std::string> SpecifiedRunOptions::toJson() const {
  formats::Array sources;
  for (const std::string& source : Sources) sources.emplace_back(source);
  std::string json = "{\"dryRun\":";
  json += DryRun ? "true" : "false";
  json += ",\"wait\":" + std::to_string(Wait);
  if (!Template.empty()) {
    ZTRY(std::string name, formats::encodeJson(formats::Value(Template)));
    json += ",\"template\":" + name;
  }
  ZTRY(std::string list, formats::encodeJson(formats::Value(std::move(sources))));
  json += ",\"sources\":" + list + "}";
  return json;
}

Result<bool> verifyAll(const client::Deps& deps) {
  // Without terminal input the question is never asked; the command fails and points to --force.
  if (!deps.terminal.in) {
    return Error::msg(
        "standard input is not a terminal, so the run on every data source cannot be confirmed: "
        "use --force to run without asking");
  }
  // The prompt's default answer is no.
  return deps.prompter.confirm(kConfirmation, false);
}

std::unique_ptr<cli::Command> cmdRun(const common::DepsPtr& deps) {
  auto opts = std::make_shared<RunOptions>();
  auto cmd = common::newCommand(deps, opts,
                                {.use = "run [datasourceName(s)] [flags]",
                                 .shortDesc = "Run Sensitive Data Discovery with provided options",
                                 .example = kExample},
                                [](cli::Command& self, RunOptions& o) -> Status {
                                  // The flag checks run first, so a bad combination fails before
                                  // any prompt or request.
                                  ZCHECK(checkRunOptions(o));
                                  return run(self, o);
                                });
  // The flags write into the same RunOptions object that was handed to newCommand and is later
  // passed to the action.
  SpecifiedRunOptions& body = opts->SpecifiedRunOpts;
  cmd->flags().boolVar(&body.DryRun, "dryRun", 'd', false, "No updates will actually be made");
  cmd->flags().boolVar(&opts->Force, "force", 'f', false,
                       "Do not prompt for confirmation when attempting to run sdd on all data sources");
  cmd->flags().stringVar(&body.Template, "template", 't', "",
                         "Run SDD with this template, can only be used with the dryRun flag");
  // The default -1 is sent as "wait":-1 and is also the value checkRunOptions treats as not given.
  cmd->flags().int64Var(&body.Wait, "wait", 'w', -1,
                        "The number of seconds to wait for the SDD job(s) to finish. Default is until the SDD job(s) "
                        "finish");
  return cmd;
}

Status run(cli::Command& /*cmd*/, RunOptions& opts) {
  client::RawBody body;
  if (opts.All) {
    if (!opts.Force) {
      Result<bool> answer = verifyAll(opts.deps());
      if (!answer.ok()) {
        // An interrupted prompt, like an answer of no below, ends with success and sends nothing.
        if (prompt::isInterrupt(answer.error())) return Ok();
        return answer.error();
      }
      if (!*answer) return Ok();
    }
    formats::Object all;
    all.set("all", true);
    // The all-sources body is just {"all":true}; no --dryRun, --template or --wait values can be
    // present, because checkRunOptions rejected them.
    ZTRY(body.bytes, formats::encodeJson(formats::Value(std::move(all))));
  } else {
    ZTRY(body.bytes, opts.SpecifiedRunOpts.toJson());
  }
  // The progress line is printed only after confirmation and after the body is built, so a
  // declined run prints nothing.
  ZCHECK(opts.OutputHandler->Prologue("Running SDD"));
  ZTRY(client::Response resp, client::PostWithBody(opts.deps(), common::RequestTo("/sdd/run", opts), std::move(body)));
  return opts.OutputHandler->CustomFormat(resp.body, parseResult);
}

Result<std::string> parseResult(std::string_view resp) {
  ZTRY(formats::Value answer, formats::parseJson(resp, formats::JsonNumbers::Exact));
  ZCHECK(formats::expectObject(answer, "object"));
  // A null answer produces empty text.
  if (answer.isNull()) return std::string();
  const formats::Object& members = answer.asObject();
  // When "jobCount" is present, it alone is reported and every other member is ignored.
  if (const formats::Value* count = members.find("jobCount")) return jobCountReport(*count);

  std::vector<std::string> lines;
  lines.reserve(members.size());
  for (const auto& [name, entry] : members) {
    ZTRY(SddJobStatus status, readJobStatus(entry));
    // A "skipped" member in the output replaces the state whatever its value is.
    const bool skipped = status.Output.find("skipped") != nullptr;
    lines.push_back(name.str() + "\t" + status.ID + "\t" + (skipped ? std::string("skipped") : status.State));
  }
  // Whole lines are sorted, so data sources come out in byte order of their names. For members "B"
  // and "A" the text starts with the "A" line, and the lines are joined without a trailing
  // newline.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

}  // namespace zelvan::cmd::sdd
