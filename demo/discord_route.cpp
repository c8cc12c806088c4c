/*
 * Answers two lookups from one fixed table: an invite code gives JSON with member counts and a
 * guild, and an icon path gives an SVG drawn on request. The first answer carries the id and icon
 * that make up the second path, so both handlers read the same table. Nothing changes the table
 * once it is built, so requests on several threads need no lock.
 */
#include <map>
#include <nlohmann/json.hpp>

#include "demo/routes.h"

namespace dalvo::demo {
namespace {

struct Guild {
  const char* id;
  const char* icon;
  const char* letter;
  const char* colour;
  int members, online;
};

// The communities the launcher's default Discord links name.
const std::map<std::string, Guild>& guilds() {
  // A new entry needs an all-digit id and an icon of letters, digits and underscores, or the icon
  // route's pattern will not match it.
  static const std::map<std::string, Guild> kByCode = {
      {"kuldorp", {"810203040506070809", "d3m0k01d0", "K", "#5865f2", 12480, 2317}},
      {"zelmart", {"810203040506070810", "d3m0231m4", "Z", "#f59e0b", 3120, 402}},
  };
  return kByCode;
}

// Colour and letter go into the markup unescaped, so a table entry must hold no quotes, ampersands
// or angle brackets there.
std::string iconSvg(const Guild& g) {
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
             "viewBox=\"0 0 64 64\"><circle cx=\"32\" cy=\"32\" r=\"32\" fill=\"") +
         g.colour +
         "\"/><text x=\"32\" y=\"43\" font-family=\"sans-serif\" font-size=\"32\" "
         "font-weight=\"700\" fill=\"#fff\" text-anchor=\"middle\">" +
         g.letter + "</text></svg>";
}

}  // namespace

void addDiscordRoutes(httplib::Server& server) {
  server.Get(R"(/api/v10/invites/([A-Za-z0-9_-]+))", [](const httplib::Request& req,
                                                        httplib::Response& res) {
    auto it = guilds().find(req.matches[1]);
    if (it == guilds().end()) {
      res.status = 404;
      res.set_content(R"({"message":"Unknown Invite","code":10006})", "application/json");
      return;
    }
    const Guild& g = it->second;
    const nlohmann::json body = {{"code", it->first},
                                 {"approximate_member_count", g.members},
                                 {"approximate_presence_count", g.online},
                                 {"guild", {{"id", g.id}, {"name", it->first}, {"icon", g.icon}}}};
    res.set_content(body.dump(), "application/json");
  });
  // Served as SVG whatever the name says: the page shows it as an image.
  server.Get(R"(/icons/([0-9]+)/([A-Za-z0-9_]+)\.png)",
             [](const httplib::Request& req, httplib::Response& res) {
               for (const auto& [code, g] : guilds()) {
                 // Both parts must match: a known id with another guild's icon ends in the 404.
                 if (req.matches[1] == g.id && req.matches[2] == g.icon) {
                   res.set_content(iconSvg(g), "image/svg+xml");
                   return;
                 }
               }
               res.status = 404;
             });
}

}  // namespace dalvo::demo
