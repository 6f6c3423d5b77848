#include <csignal>

#include "base/io.h"
#include "cmd/root/root.h"

int main(int argc, char** argv) {
  zelvan::io::openStandardDescriptors();
  // A reader that goes away (`zelvan ... | head`) makes a write fail with
  // EPIPE, which ends the command with an error, instead of a signal that
  // ends the process half-way.
  std::signal(SIGPIPE, SIG_IGN);
  zelvan::io::exitProcess(zelvan::cmd::root::Execute(argc, argv));
}
