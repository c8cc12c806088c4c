/*
 * Plays one game server on a single port number, over HTTP and UDP, each with its own thread. Both
 * sides compute the player count from the clock when asked, so they agree without sharing a
 * counter, and the HTTP side also records it in the shared state. The start order matters: the
 * route is registered, the TCP port chosen, the same number bound for UDP, and only then do the
 * threads run.
 */
#include "demo/game_server.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "demo/system.h"
#include "platform/platform.h"

namespace dalvo::demo {

int GameServer::playersNow() const {
  using namespace std::chrono;
  const double t = duration<double>(system_clock::now().time_since_epoch()).count();
  // With a base of 100 the swing is 12 players either way and repeats about every 251 seconds (2
  // pi * 40). Adding the base to the phase keeps gates of different sizes from moving in step.
  const double swing = 0.12 * profile_.basePlayers * std::sin(t / 40.0 + profile_.basePlayers);
  // Noise of 0 to 4 that changes every 7 seconds, so a base of 100 gives 88 to 116 in all.
  const int noise = static_cast<int>(t / 7.0) % 5;
  return std::max(0, static_cast<int>(std::lround(profile_.basePlayers + swing)) + noise);
}

Status GameServer::start() {
  http_.Get("/dynamic.json", [this](const httplib::Request&, httplib::Response& res) {
    // A far gate answers its page as late as its queries.
    std::this_thread::sleep_for(std::chrono::milliseconds(profile_.delayMs));
    const int players = playersNow();
    state_.setPlayers(profile_.id, players);
    const nlohmann::json doc = {{"clients", players},
                                {"sv_maxclients", "256"},
                                {"gametype", "Roleplay"},
                                {"mapname", "Los Santos"},
                                {"hostname", "^5Kuldo ^7Roleplay ^8| " + profile_.name}};
    res.set_content(doc.dump(), "application/json");
  });
  port_ = http_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return fail("game server " + profile_.id + ": cannot bind");
  // The system picked the TCP port, so UDP can only follow it. If that number is taken in UDP,
  // start fails before a thread exists.
  auto udp = bindLoopbackUdp(port_);
  if (!udp) return fail("game server " + profile_.id + ": " + udp.error());
  udp_ = *udp;
  // Gives the state a count before the first HTTP request arrives.
  state_.setPlayers(profile_.id, playersNow());
  httpThread_ = std::thread([this] { http_.listen_after_bind(); });
  udpThread_ = std::thread([this] { udpLoop(); });
  while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Status::OK();
}

void GameServer::udpLoop() {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> jitter(0, std::max(0, profile_.jitterMs));
  while (!stop_) {
    // The timeout bounds how long the destructor waits for this loop to notice stop_.
    auto query = receiveDatagram(udp_, std::chrono::milliseconds(200));
    if (!query) continue;
    if (query->data.rfind("\xff\xff\xff\xffgetinfo", 0) != 0) continue;
    // The draw is 0 to 99, so a loss of 0 drops nothing and 100 drops every query.
    if (percent(rng) < profile_.lossPercent) continue;
    // Queries are answered one at a time: one that arrives during this sleep waits its turn and
    // sees a longer delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(profile_.delayMs + jitter(rng)));
    const std::string answer = "\xff\xff\xff\xffinfoResponse\n\\sv_maxclients\\256\\clients\\" +
                               std::to_string(playersNow()) + "\\hostname\\Kuldo Roleplay | " +
                               profile_.name + "\\gametype\\Roleplay";
    sendDatagram(udp_, query->from, answer);
  }
}

GameServer::~GameServer() {
  // Both threads are joined before the socket is closed, because udpLoop still uses it. The
  // joinable checks cover a server whose start failed or was not called.
  stop_ = true;
  http_.stop();
  if (httpThread_.joinable()) httpThread_.join();
  if (udpThread_.joinable()) udpThread_.join();
  if (udp_ >= 0) platform::closeSocket(udp_);
}

}  // namespace dalvo::demo
