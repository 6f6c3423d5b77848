#include "cmd/root/root.h"

int main(int argc, char** argv) { return zelvan::cmd::root::Execute(argc, argv); }
