#include "diag/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "base/version.h"
#include "core/app.h"
#include "fivem/backup.h"
#include "fivem/cfg_document.h"
#include "fivem/citizenfx_ini.h"
#include "fivem/fivem.h"
#include "fivem/graphics.h"
#include "platform/platform.h"

namespace dalvo {

namespace {

// "2026-12-16 13:05:09" from the platform's RFC 3339 local time.
std::string localReportTime() {
  std::string t = platform::localTimestamp().substr(0, 19);
  if (t.size() > 10) t[10] = ' ';
  return t;
}

bool present(const Result<std::string>& path) { return path && fileExists(*path); }

const char* onOff(bool on) { return on ? "Aktif" : "Mati"; }

}  // namespace

std::vector<DiagCheck> Diagnostics::probeGates(const std::vector<Gate>& gates) {
  std::vector<DiagCheck> checks(gates.size());
  Clock& clock = app_.clock();
  const auto lastStart = clock.steadyNow() + kProbeStartWindow;
  std::atomic<std::size_t> next{0};
  // Each worker takes the next gate in configuration order and writes only
  // that gate's slot.
  const auto work = [&] {
    for (std::size_t i = next++; i < gates.size(); i = next++) {
      const Gate& g = gates[i];
      Result<double> answer = clock.steadyNow() >= lastStart ? Result<double>(fail(kNoTimeLeft))
                              : probe_                       ? probe_(g)
                                       : Result<double>(fail("tidak ada penguji"));
      checks[i] = gateCheck(g.name, g.host, answer);
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t n = std::min(kParallelProbes, gates.size()); n > 0; --n)
      workers.emplace_back(work);
  }  // joins every worker
  return checks;
}

DiagReport Diagnostics::RunDiagnostics() {
  DiagReport r;
  r.generatedAt = localReportTime();
  const std::string folder = fivem_.LocateFiveM();

  if (folder.empty()) {
    r.checks.push_back({"Folder FiveM", "err", "Belum ditemukan. Pilih folder FiveM.app dulu."});
  } else {
    r.checks.push_back({"Folder FiveM", "ok", utf8::replaceInvalid(folder)});
    if (auto free = platform::freeDiskSpace(folder)) r.checks.push_back(diskCheck(*free));
    if (fileExists(fiveMIniPath(folder)))
      r.checks.push_back(
          {"CitizenFX.ini", "ok", "Tersedia (channel: " + readFiveMChannel(folder) + ")"});
    else
      r.checks.push_back({"CitizenFX.ini", "warn", "Belum ada (akan dibuat saat Connect)"});
  }
  if (present(fivemCfgPath()))
    r.checks.push_back({"fivem.cfg", "ok", "Tersedia"});
  else
    r.checks.push_back({"fivem.cfg", "warn", "Belum ada"});
  if (present(gtaSettingsPath()))
    r.checks.push_back({"gta5_settings.xml", "ok", "Tersedia"});
  else
    r.checks.push_back({"gta5_settings.xml", "warn", "Belum terbentuk (buka FiveM sekali dulu)"});

  const ProcessStatus procs = fivem_.GetProcessStatus();
  r.checks.push_back({"Aplikasi Pendukung", procs.steam && procs.discord ? "ok" : "warn",
                      std::string("FiveM: ") + onOff(procs.fivem) + " · Steam: " +
                          onOff(procs.steam) + " · Discord: " + onOff(procs.discord)});

  const std::vector<DiagCheck> gateChecks = probeGates(app_.config().get().gates);
  r.checks.insert(r.checks.end(), gateChecks.begin(), gateChecks.end());

  RecentLogs logs = readRecentLogs(folder, kMaxLogs);
  r.logsDir = utf8::replaceInvalid(logs.dir);
  r.logs = std::move(logs.logs);
  r.summaryText = summaryText(r, kVersion);
  return r;
}

}  // namespace dalvo
