// Stands in for a link handler (installed as "xdg-open" on a test's PATH):
// appends its arguments, one line per run, to the file $DALVO_RECORD_FILE.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* path = std::getenv("DALVO_RECORD_FILE");
  if (!path) return 2;
  std::ofstream out(path, std::ios::app);
  for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
  out << "\n";
  return out ? 0 : 1;
}
