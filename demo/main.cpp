// dalvo-demo: the launcher beside this executable against simulated
// community services (demo.h).
#include "demo/demo.h"

int main(int argc, char** argv) { return dalvo::demo::run(argc, argv); }
