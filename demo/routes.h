// The community's outside hosts as the demo serves them, each a set of
// routes on the demo's one HTTPS server (see community_hosts.h), defined in a
// file of its own.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include "demo/state.h"

namespace dalvo::demo {

// The status host: GET /launcher.json answers the state's verdict.
void addStatusRoutes(httplib::Server& server, const DemoState& state);

// The cache CDN: GET/HEAD /DalvoCache.zip serves the archive at path with
// byte ranges and its time as Last-Modified, at most bytesPerSecond per
// download (0: no cap); GET / is the CDN's page.
void addCdnRoutes(httplib::Server& server, const std::string& archive,
                  std::uint64_t bytesPerSecond);

// The statistics site: GET /server/<id>, the server's page with its figures,
// 24 hours of player counts and its resources, as the site embeds them.
void addMetricsRoutes(httplib::Server& server, const DemoState& state);

// Discord: GET /api/v10/invites/<code> with member counts and a guild icon,
// and GET /icons/<guild>/<hash>.png, the icon.
void addDiscordRoutes(httplib::Server& server);

// The launcher's releases: GET /releases/tags/<tag> and /releases/latest.
void addReleaseRoutes(httplib::Server& server);

}  // namespace dalvo::demo
