#include "demo/demo.h"
#include "entry.h"

int main(int argc, char** argv) {
  if (dalvo::demo::requested(argc, argv)) return dalvo::demo::run(argc, argv);
  return dalvo::runLauncher(argc, argv);
}
