// korvel: the command-line client of a Korvel node.

#include "client/app/entry.h"

int main(int argc, char** argv) {
  return korvel::app::korvel_main(argc, argv);
}
