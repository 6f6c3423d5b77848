#include "base/io.h"
#include "cmd/root/root.h"

int main(int argc, char** argv) {
  zelvan::io::openStandardDescriptors();
  return zelvan::cmd::root::Execute(argc, argv);
}
