// korvel: the command-line client of a Korvel node.

#include "client/main/entry.h"

int main(int argc, char** argv) {
  return korvel::entry::korvel_main(argc, argv);
}
