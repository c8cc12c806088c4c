/*
 * Serves a statistics page whose figures are partly live and partly made up: the current total is
 * summed over the gates in the shared state, the hourly history is computed from the clock, and
 * the rest is constant. The figures become one JSON document, which is embedded in the HTML as two
 * script strings that a reader must join before parsing. The id in the path is not looked at. The
 * route keeps a reference to the state, which must outlive the server.
 */
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "demo/routes.h"

namespace dalvo::demo {
namespace {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// 25 hourly counts ending at the last full hour: an evening peak and a
// night low, as a roleplay server sees them.
nlohmann::json history(std::chrono::system_clock::time_point now) {
  using std::chrono::hours;
  // At 14:37 UTC the end is 14:00, and the points run from 14:00 the day before up to it, oldest
  // first.
  const auto end = std::chrono::floor<hours>(now);
  nlohmann::json points = nlohmann::json::array();
  for (int i = 0; i <= 24; ++i) {
    const auto t = end - hours(24 - i);
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // The curve follows the local hour, while the timestamps are written in UTC. At 21:00 the
    // cosine is 1 and gives 450, at 09:00 it is -1 and gives 70; the sine term moves either by at
    // most 17, which keeps counts within the page's fixed minimum and maximum.
    const double phase = (tm.tm_hour - 21) * 3.14159265 / 12.0;
    const int count = static_cast<int>(std::lround(260 + 190 * std::cos(phase) + 17 * std::sin(i)));
    points.push_back({{"playerCount", count}, {"timestmap", rfc3339(t)}});
  }
  return points;
}

// The page the site builds: its data arrives in the framework's script
// pushes, one document cut in two.
std::string flightPage(const nlohmann::json& server) {
  const std::string text = "0:[\"$\",\"html\",{\"server\":" + server.dump() + "}]";
  // The cut counts bytes, and dump throws on a broken UTF-8 sequence, so the document must stay
  // ASCII or be cut between characters.
  const size_t cut = text.size() / 2;
  auto push = [](const std::string& part) {
    return "<script>self.__next_f.push([1," + nlohmann::json(part).dump() + "])</script>";
  };
  return "<!doctype html><html><head><title>Kuldo Roleplay (demo)</title></head><body>" +
         push(text.substr(0, cut)) + "<main>Kuldo Roleplay</main>" + push(text.substr(cut)) +
         "</body></html>";
}

}  // namespace

void addMetricsRoutes(httplib::Server& server, const DemoState& state) {
  server.Get(R"(/server/([A-Za-z0-9]+))",
             [&state](const httplib::Request&, httplib::Response& res) {
               int players = 0;
               for (const auto& [gate, n] : state.players()) players += n;
               const nlohmann::json doc = {
                   {"players", players},
                   {"avgPlayers", 231},
                   {"maxPlayers", 512},
                   {"minPlayers", 48},
                   {"rank", 37},
                   {"playerCounts", history(std::chrono::system_clock::now())},
                   {"resources",
                    {"kuldo-core", "kuldo-hud", "kuldo-phone", "kuldo-inventory", "kuldo-emotes",
                     "kuldo-radio", "kuldo-garage"}},
               };
               res.set_content(flightPage(doc), "text/html; charset=utf-8");
             });
}

}  // namespace dalvo::demo
