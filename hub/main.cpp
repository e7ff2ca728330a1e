// The store hub program: the command line, the one-shot subcommands, the hub run and the service.
#include <malloc.h>

#include <iostream>

#include "hub/program_main.hpp"

int main(int argc, char** argv) {
  // Few arenas: each one the allocator adds for another thread keeps what was freed in it after a peak, and sets
  // aside 64 MiB of address space, where the hub's connections and store steps run on many threads.
  ::mallopt(M_ARENA_MAX, 2);
  return hub_main::main(argc, argv, std::cout, std::cerr);
}
