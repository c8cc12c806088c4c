/*
 * Turns invite links into cards. info takes the code out of the link, asks Discord for the invite
 * with its counts and stores a good answer under the link, holding the lock only to look up and to
 * store. A failure yields a card with ok false that still carries name and url; it is not cached,
 * so the next call asks again. all runs info for its links side by side.
 */
#include "gates/discord_invites.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include "base/http.h"
#include "base/jsonread.h"
#include "base/textutil.h"
#include "gates/gate_hosts.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const DiscordInfo& d) {
  j = {{"name", d.name},       {"url", d.url},       {"ok", d.ok},
       {"members", d.members}, {"online", d.online}, {"icon", d.icon}};
}

namespace {

struct Guild {
  std::string id, icon;
};
struct InviteAnswer {
  long long members = 0, online = 0;
  Guild guild;
};

void read(const nlohmann::json& j, Guild& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "id", out.id);
  json::readField(j, "icon", out.icon);
}

void read(const nlohmann::json& j, InviteAnswer& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "approximate_member_count", out.members);
  json::readField(j, "approximate_presence_count", out.online);
  json::readField(j, "guild", out.guild);
}

using URLPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

}  // namespace

std::string inviteCode(const std::string& url) {
  URLPtr u(curl_url(), curl_url_cleanup);
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK || !raw) return {};
  std::string path(raw);
  // libcurl allocated the text, so it is copied into path first and then given back with
  // curl_free.
  curl_free(raw);
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string discordIconURL(const std::string& cdnBase, const std::string& guildId,
                           const std::string& iconHash) {
  const char* ext = iconHash.rfind("a_", 0) == 0 ? "gif" : "png";
  return cdnBase + "/icons/" + text::percentEncode(guildId) + "/" + text::percentEncode(iconHash) +
         "." + ext + "?size=64";
}

DiscordInfo DiscordInvites::info(const std::string& name, const std::string& url) {
  {
    std::lock_guard lock(discordMu_);
    auto it = discordCache_.find(url);
    if (it != discordCache_.end() && clock_.steadyNow() - it->second.at < kInviteFresh) {
      DiscordInfo cached = it->second.info;
      // The cache is keyed by link alone, so an entry may have been stored under another name.
      cached.name = name;
      return cached;
    }
  }
  DiscordInfo d;
  d.name = name;
  d.url = url;
  const std::string code = inviteCode(url);
  if (code.empty()) return d;

  http::Request req;
  // inviteCode returned the code URL-decoded, so it is encoded again here.
  req.url = gatehosts::discordApiURL() + "/api/v10/invites/" + text::percentEncode(code) +
            "?with_counts=true";
  req.timeout = kDiscordTimeout;
  req.maxBody = 1u << 20;
  auto res = http::fetch(req);
  if (!res || res->status != 200 || res->truncated) return d;
  InviteAnswer a;
  // A member count of 0 or less makes the whole answer a failure, even with status 200.
  if (!json::decode(res->body, a) || a.members <= 0) return d;
  d.ok = true;
  d.members = a.members;
  d.online = a.online;
  if (!a.guild.id.empty() && !a.guild.icon.empty())
    d.icon = discordIconURL(gatehosts::discordCdnURL(), a.guild.id, a.guild.icon);
  std::lock_guard lock(discordMu_);
  discordCache_[url] = {d, clock_.steadyNow()};
  return d;
}

std::vector<DiscordInfo> DiscordInvites::all(const std::vector<DiscordLink>& links) {
  std::vector<DiscordInfo> out(links.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(links.size());
    // Each task writes only its own element of the presized vector, so no lock is needed. The
    // threads join when tasks leaves the inner block, before out is returned.
    for (size_t i = 0; i < links.size(); ++i)
      tasks.emplace_back([&, i] { out[i] = info(links[i].name, links[i].url); });
  }
  return out;
}

}  // namespace dalvo
