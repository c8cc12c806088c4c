/*
 * Turns the demo's current verdict into the status document the launcher fetches. Each request
 * reads the verdict anew, so a switch shows in the next answer. Offline is answered as a plain
 * 503; the other verdicts start from one healthy section and change only the fields that differ.
 * The state is held by reference and must outlive the server.
 */
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "core/status.h"
#include "demo/routes.h"

namespace dalvo::demo {
namespace {

// The next version after ours: what an update offers.
std::string nextVersion() {
  std::vector<long long> parts = versionParts(kVersion);
  while (parts.size() < 3) parts.push_back(0);
  // Raises the last part after padding to three: 1.4 becomes 1.4.0 and then 1.4.1, and 1.2.9
  // becomes 1.2.10, as the parts are numbers.
  parts.back() += 1;
  std::string v;
  for (long long p : parts) {
    if (!v.empty()) v += '.';
    v += std::to_string(p);
  }
  return v;
}

nlohmann::json sectionFor(const std::string& verdict) {
  const std::string download = "https://github.com/kuldoroleplay/dalvo-launcher/releases";
  nlohmann::json s = {{"enabled", true},
                      {"minimum_version", "1.0.0"},
                      {"latest_version", kVersion},
                      {"download_url", download}};
  if (verdict == "ok") {
    s["announcement"] =
        "Mode demo: semua layanan komunitas berjalan di komputer ini, tidak ada yang dikirim "
        "keluar.";
  } else if (verdict == "update") {
    s["latest_version"] = nextVersion();
    s["message"] = "Versi baru tersedia (demo).";
  } else if (verdict == "force") {
    s["latest_version"] = nextVersion();
    // Raising the minimum along with the latest version puts the running one below both; a plain
    // update leaves the minimum at 1.0.0.
    s["minimum_version"] = nextVersion();
    s["force_update"] = true;
    s["message"] = "Versi ini sudah tidak didukung (demo).";
  } else if (verdict == "maintenance") {
    s["maintenance"] = true;
    s["message"] = "Server sedang maintenance (demo). Coba lagi sebentar lagi.";
  } else if (verdict == "disabled") {
    s["enabled"] = false;
    s["message"] = "Launcher dinonaktifkan sementara (demo).";
  }
  return s;
}

}  // namespace

void addStatusRoutes(httplib::Server& server, const DemoState& state) {
  server.Get("/launcher.json", [&state](const httplib::Request&, httplib::Response& res) {
    const std::string verdict = state.verdict();
    // Checked before the section is built, because sectionFor has no case for it and would return
    // the healthy defaults.
    if (verdict == "offline") {
      res.status = 503;
      res.set_content("unavailable", "text/plain");
      return;
    }
    // Keeps a cache from answering with the verdict from before a switch.
    res.set_header("Cache-Control", "no-store");
    res.set_content(nlohmann::json{{"launcher", sectionFor(verdict)}}.dump(), "application/json");
  });
}

}  // namespace dalvo::demo
