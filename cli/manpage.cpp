// orbis-cli-manpage TEMPLATE OUT: copies the manual page's template, the line
// ".\" OPTIONS" replaced by an entry for every option of orbis-cli.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "options.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orbis-cli-manpage TEMPLATE OUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "orbis-cli-manpage: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  bool placed = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".\\\" OPTIONS") {
      page << orbis::cli::manualOptions();
      placed = true;
    } else {
      page << line << "\n";
    }
  }
  if (!placed) {
    std::cerr << "orbis-cli-manpage: " << argv[1] << " has no line .\\\" OPTIONS\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page.str();
  return out.good() ? 0 : 1;
}
