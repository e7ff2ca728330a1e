// The store hub program: the command line, the one-shot subcommands, the hub run and the service.
#include <iostream>

#include "hub/holds.hpp"
#include "hub/program_main.hpp"

int main(int argc, char** argv) {
  server::FreedMemory::few_arenas();
  return hub_main::main(argc, argv, std::cout, std::cerr);
}
