// Stands in for a link handler (installed as "xdg-open" on a test's PATH, or
// registered as the handler of a scheme on Windows): appends its arguments,
// one line per run, to the file $DALVO_RECORD_FILE, and, when
// $DALVO_RECORD_CWD_FILE is set, the folder it was started in to that file
// (lines end in "\n" on every system); then, when asked, sleeps
// $DALVO_RECORD_SLEEP_MS milliseconds and exits with $DALVO_RECORD_EXIT
// (xdg-open answers 3 when no handler takes a link).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* path = std::getenv("DALVO_RECORD_FILE");
  if (!path) return 2;
  {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
    out << "\n";
    if (!out) return 1;
  }
  if (const char* cwdFile = std::getenv("DALVO_RECORD_CWD_FILE")) {
    std::ofstream out(cwdFile, std::ios::app | std::ios::binary);
    out << std::filesystem::current_path().string() << "\n";
  }
  if (const char* ms = std::getenv("DALVO_RECORD_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  const char* code = std::getenv("DALVO_RECORD_EXIT");
  return code ? std::atoi(code) : 0;
}
