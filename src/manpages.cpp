// zelvan-manpages: writes the manual pages of the command tree into a
// directory, at build time (one "<command path with dashes>.1" per command).
//
//   zelvan-manpages OUTDIR [DATE]
#include <string>
#include <vector>

#include "base/io.h"
#include "base/version.h"
#include "cli/man.h"
#include "cmd/root/root.h"
#include "fs/fs.h"

namespace {

// The command tree is built with the process's dependency bundle only so that it can be walked for
// its pages. The directory is created with mode 0755, and each page is written with mode 0644
// under the name page.name + "." + section, e.g. "<name>.1".
zelvan::Status writePages(const std::string& dir, const std::string& date) {
  std::unique_ptr<zelvan::cli::Command> root =
      zelvan::cmd::root::CreateRootCommand(std::make_shared<zelvan::client::Deps>(zelvan::cmd::root::ProcessBundle()));
  zelvan::cli::ManHeader header{
      .section = "1", .date = date, .source = std::string("zelvan ") + zelvan::kVersion, .manual = "Zelvan Manual"};
  std::shared_ptr<zelvan::fs::FileSystem> fs = zelvan::fs::osFileSystem();
  ZCHECK(fs->mkdirAll(dir, 0755));
  for (const zelvan::cli::ManPage& page : zelvan::cli::genManPages(*root, header)) {
    ZCHECK(fs->writeFile(zelvan::fs::joinPath(dir, page.name + "." + header.section), page.text, 0644, false));
  }
  return zelvan::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  zelvan::io::openStandardDescriptors();
  // Exit codes: 2 for a wrong number of arguments, 1 when writing fails, 0 on success.
  if (argc < 2 || argc > 3) {
    (void)zelvan::io::stderrWriter().write("usage: zelvan-manpages OUTDIR [DATE]\n");
    return 2;
  }
  // DATE is optional; when it is absent, an empty date goes into every page header.
  zelvan::Status status = writePages(argv[1], argc == 3 ? argv[2] : "");
  if (!status) {
    (void)zelvan::io::stderrWriter().write("zelvan-manpages: " + status.error().message() + "\n");
    return 1;
  }
  return 0;
}
