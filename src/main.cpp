#include "entry.h"

int main(int argc, char** argv) { return dalvo::runLauncher(argc, argv); }
