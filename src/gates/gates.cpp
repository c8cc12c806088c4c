/*
 * Runs the gates' operations, each except the release notes starting with the lock check, which
 * returns a refusal of the operation's own type. Connect and TestGate then resolve the gate and
 * check its host before anything else happens. The dashboard reads go through the metrics, invite
 * and release note caches, while the player count is fetched anew on each call.
 */
#include "gates/gates.h"

#include "core/app.h"
#include "fivem/citizenfx_ini.h"
#include "fivem/fivem.h"
#include "gates/gate_address.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const DiscordCards& c) {
  // No cards become null, while an unlocked launcher without configured servers gives an empty
  // array.
  if (!c.cards) {
    j = nullptr;
    return;
  }
  j = nlohmann::ordered_json::array();
  for (const DiscordInfo& d : *c.cards) j.push_back(d);
}

Gates::Gates(App& app, FiveM& fivem, GatesHooks hooks)
    : app_(app),
      fivem_(fivem),
      setPresence_(std::move(hooks.setPresence)),
      applyKeptNickname_(std::move(hooks.applyKeptNickname)),
      metrics_(app.clock()),
      invites_(app.clock()),
      notes_(std::move(hooks.trustedURL)) {}

std::optional<Gate> Gates::findGate(const std::string& id) {
  // The first match wins, so a later gate with the same id is not reached.
  for (const Gate& g : app_.config().get().gates) {
    if (g.id == id) return g;
  }
  return std::nullopt;
}

ConnectResult Gates::Connect(const std::string& gateId) {
  if (auto r = app_.refuseWhenLocked<ConnectResult>()) return *r;
  const auto gate = findGate(gateId);
  if (!gate) return failResult("gate tidak dikenal");
  if (std::string why = hostProblem(gate->host); !why.empty()) return failResult(why);

  const std::string dir = fivem_.LocateFiveM();
  if (dir.empty()) return failResult("Pilih lokasi FiveM dulu lewat tombol Lokasi FiveM di atas.");
  // LocateFiveM may have just stored the folder: read the settings afresh.
  auto changed = applyFiveMSettings(dir, app_.config().get().fivemSettings);
  if (!changed) return failResult("Gagal menerapkan konfigurasi FiveM: " + changed.error());
  // Settings changed just now while FiveM runs end the call here. When nothing had to change, a
  // running FiveM is no obstacle.
  if (*changed && fivem_.running())
    return failResult(
        "Konfigurasi server baru diterapkan. Tutup FiveM sepenuhnya, lalu klik Connect lagi.");

  // Placed after the refusals above, so that a connect turned down there leaves the nickname
  // alone.
  const std::string nickNote = applyKeptNickname_ ? applyKeptNickname_() : std::string();
  const std::string link = "fivem://connect/" + connectTarget(*gate);
  if (Status s = fivem_.launchURI(link); !s) return failResult("gagal membuka FiveM: " + s.error());
  if (setPresence_) setPresence_("Connecting ke " + gate->name);
  std::string msg = "Membuka FiveM & connecting ke " + gate->name + "...";
  if (!nickNote.empty()) msg += " " + nickNote;
  return okResult(msg);
}

NetResult Gates::TestGate(const std::string& gateId) {
  if (auto r = app_.refuseWhenLocked<NetResult>()) {
    // The lock check does not know the gate, so its id is filled in here, as in the refusals
    // below.
    r->gate = gateId;
    return *r;
  }
  const auto gate = findGate(gateId);
  NetResult refused;
  refused.gate = gateId;
  if (!gate) {
    refused.error = "gate tidak dikenal";
    return refused;
  }
  if (std::string why = hostProblem(gate->host); !why.empty()) {
    refused.error = why;
    return refused;
  }
  return runNetTest(
      *gate, app_.clock(),
      [this](const nlohmann::ordered_json& p) { app_.emit("net:progress", p); }, app_.stopToken());
}

PlayerInfo Gates::GetPlayers() {
  if (auto r = app_.refuseWhenLocked<PlayerInfo>()) return *r;
  PlayerInfo last;
  // Gates are asked one after another and the first answer is returned. If all fail, the result
  // carries the last gate's error; with no gates it carries no error from a fetch.
  for (const Gate& g : app_.config().get().gates) {
    auto p = fetchDynamic(g);
    if (p) return *p;
    last.error = p.error();
  }
  return last;
}

Metrics Gates::GetMetrics() {
  if (auto r = app_.refuseWhenLocked<Metrics>()) return *r;
  // The id is read only when the cache decides to fetch, and the cache is not keyed by it: a
  // changed metricsId shows once the kept answer is no longer fresh.
  return metrics_.get([this] { return fetchMetrics(app_.config().get().metricsId); });
}

DiscordCards Gates::GetDiscords() {
  if (auto r = app_.refuseWhenLocked<DiscordCards>()) return *r;
  return {invites_.all(app_.config().get().discords)};
}

ReleaseNotes Gates::GetReleaseNotes(const std::string& version) { return notes_.get(version); }

}  // namespace dalvo
