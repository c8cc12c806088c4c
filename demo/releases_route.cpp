/*
 * Describes a single release, the one of the running version, under two routes. Lookup by tag
 * accepts the version with or without a leading v and answers 404 for anything else, while the
 * latest route uses the v form. Both build their answer with the same function, so they differ
 * only in the tag.
 */
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "demo/routes.h"

namespace dalvo::demo {
namespace {

nlohmann::json release(const std::string& tag) {
  return {{"tag_name", tag},
          {"name", "Dalvo Launcher " + tag},
          {"html_url", "https://github.com/kuldoroleplay/dalvo-launcher/releases/tag/" + tag},
          {"published_at", "2026-12-01T09:00:00Z"},
          {"body",
           "## Yang baru\n- Dashboard gate dengan tes jaringan langsung\n"
           "- Download cache bisa dijeda dan dilanjutkan\n- Keybind & nickname tersimpan\n"
           "\n(Catatan rilis demo.)"}};
}

}  // namespace

void addReleaseRoutes(httplib::Server& server) {
  server.Get(R"(/releases/tags/([A-Za-z0-9._-]+))",
             [](const httplib::Request& req, httplib::Response& res) {
               const std::string tag = req.matches[1];
               // For a version 1.2.3, both 1.2.3 and v1.2.3 match, and the answer repeats the tag
               // as it was asked for.
               if (tag != kVersion && tag != std::string("v") + kVersion) {
                 res.status = 404;
                 res.set_content(R"({"message":"Not Found"})", "application/json");
                 return;
               }
               res.set_content(release(tag).dump(), "application/json");
             });
  server.Get("/releases/latest", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(release(std::string("v") + kVersion).dump(), "application/json");
  });
}

}  // namespace dalvo::demo
