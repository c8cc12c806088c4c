/*
 * Serves the launcher's key binding, bundle file and nickname operations by joining the cfg text
 * functions, the configuration, the file dialogs and FiveM's UI storage. The public operations
 * that change something ask refuseWhenLocked first, and those that edit fivem.cfg also refuse
 * while FiveM runs. An edit then takes the file's lock, reads the current text, computes the new
 * one and commits only a difference. The nickname has two homes, so its read and its write go
 * through fivem.cfg first and the UI storage second.
 */
#include "player/player.h"

#include "base/textutil.h"
#include "core/app.h"
#include "core/file_edit_lock.h"
#include "fivem/backup.h"
#include "fivem/cfg_document.h"
#include "fivem/fivem.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "player/bundle.h"
#include "player/nick_store.h"
#include "player/nickname.h"
#include "player/text_rules.h"

namespace dalvo {

using OJson = nlohmann::ordered_json;

Result<std::vector<std::string>> noResourceList(const std::string&) {
  return fail("daftar resource server belum tersedia");
}

namespace {

// FiveM rewrites fivem.cfg when it closes, so an edit made while it runs would be lost; the saves
// that touch the file answer with this text.
constexpr const char* kRunningCfg =
    "FiveM sedang terbuka. Tutup FiveM sepenuhnya dulu, karena FiveM menulis ulang fivem.cfg saat "
    "ditutup.";

OJson list(const auto& items) {
  // An explicit array keeps an empty list as [] in the JSON; a default-constructed value would
  // stay null.
  OJson a = OJson::array();
  for (const auto& i : items) a.push_back(i);
  return a;
}

}  // namespace

void to_json(OJson& j, const KeybindList& v) {
  j = OJson{{"ok", v.ok},
            {"items", list(v.items)},
            {"path", v.path},
            {"exists", v.exists},
            {"running", v.running}};
  if (!v.error.empty()) j["error"] = v.error;
}

void to_json(OJson& j, const DalvoKeybindList& v) {
  j = OJson{{"ok", v.ok}, {"items", list(v.items)}, {"running", v.running}};
  if (!v.error.empty()) j["error"] = v.error;
}

void to_json(OJson& j, const ImportKeybindsResult& v) {
  j = OJson{{"ok", v.ok}};
  if (v.cancelled) j["cancelled"] = true;
  // Null says the bundle had no such part, which differs from [], a part with no bindings.
  j["global"] = v.global ? list(*v.global) : OJson(nullptr);
  j["server"] = v.server ? list(*v.server) : OJson(nullptr);
  j["msg"] = v.msg;
}

void to_json(OJson& j, const NicknameInfo& v) {
  j = OJson{{"ok", v.ok},           {"value", v.value},       {"source", v.source},
            {"path", v.path},       {"cfgValue", v.cfgValue}, {"exists", v.exists},
            {"running", v.running}, {"kept", v.kept}};
  if (!v.error.empty()) j["error"] = v.error;
}

// ---- Global bindings -------------------------------------------------------

KeybindList Player::cfgKeybinds() {
  KeybindList out;
  auto path = fivemCfgPath();
  if (!path) {
    out.error = path.error();
    return out;
  }
  out.running = fivem_.running();
  // Set before the read and taken back if it fails, so the path and the running state reach the
  // caller either way. A missing file is no failure: ok stays true with exists false and no items.
  out.ok = true;
  out.path = *path;
  auto prev = readPrevious(*path);
  if (!prev) {
    out.ok = false;
    out.error = prev.error();
    return out;
  }
  if (prev->existed) {
    out.exists = true;
    out.items = parseKeybinds(prev->bytes);
  }
  return out;
}

KeybindList Player::GetKeybinds() {
  KeybindList out = cfgKeybinds();
  // Switched-off bindings live in the configuration, not in fivem.cfg, so they are appended here,
  // even when reading the file failed.
  for (Keybind b : app_.config().get().disabledBinds) {
    b.disabled = true;
    out.items.push_back(std::move(b));
  }
  return out;
}

SettingsResult Player::SaveKeybinds(const std::vector<Keybind>& items) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  auto valid = validKeybinds(items);
  if (!valid) return failResult(valid.error());
  if (fivem_.running()) return failResult(kRunningCfg);
  std::vector<Keybind> active, disabled;
  // Splits the checked list by destination: active bindings go into fivem.cfg, disabled ones into
  // the configuration. The items are moved out, so valid must not be read after this.
  for (Keybind& b : *valid) (b.disabled ? disabled : active).push_back(std::move(b));
  auto path = fivemCfgPath();
  if (!path) return failResult(path.error());
  FileEditLock editing = lockFileForEdit(*path);
  auto prev = readPrevious(*path);
  if (!prev) return failResult("Gagal membaca fivem.cfg: " + prev.error());
  const std::string next = applyKeybinds(prev->bytes, active);
  // A missing file is created only for at least one active binding; saving nothing but disabled
  // ones leaves it absent.
  const bool write = prev->existed ? next != prev->bytes : !active.empty();
  if (write) {
    if (Status s = commitCfg(*path, prev->bytes, prev->existed, next); !s)
      return failResult("Gagal menulis fivem.cfg: " + s.error());
  }
  // Comes after the commit, so a failed write leaves the stored list as it was; the other order
  // could leave a binding both active in the file and listed as disabled. The edit lock is still
  // held, which keeps two saves from mixing their halves.
  app_.config().update([&](Config& c) { c.disabledBinds = disabled; });
  return okResult("Tersimpan: " + std::to_string(active.size()) + " aktif, " +
                  std::to_string(disabled.size()) + " nonaktif.");
}

// ---- Server bindings -------------------------------------------------------

Result<std::set<std::string>> Player::serverResources() {
  std::lock_guard lock(resMu_);
  const auto now = app_.clock().steadyNow();
  // With a TTL of 600 s, a list fetched at second 0 is reused at second 599 and fetched again at
  // second 600.
  if (resSet_ && now - resAt_ < kResTTL) return *resSet_;
  auto names = port_.resFetch(app_.config().get().metricsId);
  if (!names) {
    // The old set is served without renewing resAt_, so the next call tries the fetch again.
    if (resSet_) return *resSet_;
    return fail("gagal mengambil daftar resource dari 5metrics: " + names.error());
  }
  // Refused before it can replace the cached set.
  if (names->empty()) return fail("daftar resource dari 5metrics kosong");
  std::set<std::string> set;
  // Trimming and lower-casing make " Chat" and "chat" one entry.
  for (const std::string& n : *names) set.insert(text::toLower(text::trim(n)));
  resSet_ = set;
  resAt_ = now;
  return set;
}

DalvoKeybindList Player::GetDalvoKeybinds() {
  DalvoKeybindList out;
  out.running = fivem_.running();
  // The resource names decide which bindings count as the server's, so without them the file is
  // not even read.
  auto set = serverResources();
  if (!set) {
    out.error = set.error();
    return out;
  }
  auto path = fivemCfgPath();
  if (!path) {
    out.error = path.error();
    return out;
  }
  out.ok = true;
  auto prev = readPrevious(*path);
  if (!prev) {
    out.ok = false;
    out.error = prev.error();
    return out;
  }
  out.items = parseDalvoBinds(prev->bytes, *set);
  return out;
}

SettingsResult Player::SaveDalvoKeybinds(const std::vector<DalvoBind>& items) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (fivem_.running()) return failResult(kRunningCfg);
  // Fetched before the edit lock is taken, so a slow request does not hold up other edits of the
  // file.
  auto set = serverResources();
  if (!set) return failResult(set.error());
  auto path = fivemCfgPath();
  if (!path) return failResult(path.error());
  FileEditLock editing = lockFileForEdit(*path);
  auto bytes = platform::readFile(*path, kSettingsFileLimit);
  if (!bytes) return failResult("Gagal membaca fivem.cfg: " + bytes.error());
  auto next = applyDalvoBinds(*bytes, *set, items);
  if (!next) return failResult(next.error());
  if (*next == *bytes) return okResult("Tidak ada perubahan.");
  // The file was just read, hence existed is true; unlike SaveKeybinds, this save does not start a
  // new file from empty text.
  if (Status s = commitCfg(*path, *bytes, true, *next); !s)
    return failResult("Gagal menulis fivem.cfg: " + s.error());
  return okResult("Keybind tersimpan.");
}

// ---- Bundle file -----------------------------------------------------------

SettingsResult Player::ExportKeybinds(const std::vector<Keybind>& global,
                                      const std::vector<DalvoBind>& server) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  // Encoded before the dialog opens, so bindings that cannot be exported are reported without
  // first asking for a place to save.
  auto bytes = encodeKeybindBundle(global, server, platform::localTimestamp());
  if (!bytes) return failResult(bytes.error());
  Dialogs* dlg = app_.dialogs();
  if (!dlg) return failResult("Dialog tidak tersedia: jendela launcher belum siap.");
  DialogOptions opts;
  opts.title = "Export Keybinds ke JSON";
  opts.defaultName = "dalvo-keybinds.json";
  opts.filters = {{"JSON (*.json)", "*.json"}};
  auto picked = dlg->saveFile(opts);
  if (!picked) return failResult(picked.error());
  // An empty path means the dialog was dismissed: a success with no message, and nothing is
  // written.
  if (picked->empty()) return okResult("");
  // Written whole beside its name and renamed over it, as every file is.
  if (Status s = platform::replaceFile(*picked, *bytes); !s)
    return failResult("Gagal menyimpan file export: " + s.error());
  return okResult("Keybinds berhasil di-export (" + std::to_string(global.size()) + " global, " +
                  std::to_string(server.size()) + " server).");
}

// Only loads the bundle and hands it back. Nothing is stored until the player saves the bindings,
// as the success message says.
ImportKeybindsResult Player::ImportKeybinds() {
  if (auto r = app_.refuseWhenLocked<ImportKeybindsResult>()) return *r;
  ImportKeybindsResult out;
  Dialogs* dlg = app_.dialogs();
  if (!dlg) {
    out.msg = "Dialog tidak tersedia: jendela launcher belum siap.";
    return out;
  }
  DialogOptions opts;
  opts.title = "Import Keybinds dari JSON";
  opts.filters = {{"JSON (*.json)", "*.json"}};
  auto picked = dlg->openFile(opts);
  if (!picked) {
    out.msg = picked.error();
    return out;
  }
  if (picked->empty()) {
    out.cancelled = true;
    return out;
  }
  bool tooLarge = false;
  auto bytes = platform::readFile(*picked, kMaxBundleBytes, &tooLarge);
  // Tested before the general read failure, so an oversized file gets its own message.
  if (tooLarge) {
    out.msg = "File terlalu besar (maksimal 1 MB).";
    return out;
  }
  if (!bytes) {
    out.msg = "Gagal membaca file: " + bytes.error();
    return out;
  }
  auto bundle = decodeKeybindBundle(*bytes);
  if (!bundle) {
    out.msg = bundle.error();
    return out;
  }
  // A bundle without a server part counts as 0 in the message, while out.server stays unset. Both
  // counts are taken before the lists are moved out below.
  const size_t nServer = bundle->server ? bundle->server->size() : 0;
  out.ok = true;
  out.msg = "Berhasil memuat " + std::to_string(bundle->global.size()) + " global & " +
            std::to_string(nServer) + " server keybind. Klik Simpan Keybind untuk menerapkan.";
  out.global = std::move(bundle->global);
  out.server = std::move(bundle->server);
  return out;
}

// ---- Nickname --------------------------------------------------------------

NicknameInfo Player::GetNickname() {
  NicknameInfo out;
  auto path = fivemCfgPath();
  if (!path) {
    out.error = path.error();
    return out;
  }
  // Stays true even if fivem.cfg cannot be read; exists then remains false and the UI storage may
  // still supply a name.
  out.ok = true;
  out.source = "fivem.cfg";
  out.path = *path;
  out.running = fivem_.running();
  out.kept = app_.config().get().keptNick;
  if (auto bytes = platform::readFile(*path, kSettingsFileLimit)) {
    out.exists = true;
    out.cfgValue = out.value = readNickname(*bytes).value;
  }
  const std::string dir = fivem_.LocateFiveM();
  if (!dir.empty()) {
    OverrideRead o = readNickOverride(dir);
    // A non-blank override wins over the file, and source and path follow it. With "Budi" in
    // fivem.cfg and "Sari" in the storage, value is "Sari" and cfgValue stays "Budi". A blank
    // override is ignored.
    if (o.found && !text::trim(o.value).empty()) {
      out.value = o.value;
      out.source = "Settings FiveM";
      out.path = o.folder;
    }
  }
  return out;
}

SettingsResult Player::SetNickname(const std::string& name) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  std::string clean;
  // A blank name is a request to remove it, so it skips validNickname, which would reject it, and
  // goes on as an empty string.
  if (!text::trim(name).empty()) {
    auto v = validNickname(name);
    if (!v) return failResult(v.error());
    clean = *v;
  }
  if (fivem_.running()) return failResult(kRunningCfg);
  return writeNickname(clean);
}

// Writes fivem.cfg, then the UI storage. The two are not one transaction: when the second fails,
// the first stays written and the message says so. An empty name removes both.
SettingsResult Player::writeNickname(const std::string& name) {
  auto path = fivemCfgPath();
  if (!path) return failResult(path.error());
  if (auto w = setNicknameInFile(*path, name); !w)
    return failResult("Gagal menulis fivem.cfg: " + w.error());
  const std::string dir = fivem_.LocateFiveM();
  if (dir.empty())
    return okResult(
        "Tersimpan ke fivem.cfg. Folder FiveM belum diatur, jadi Settings FiveM tidak diubah.");
  // The running state is passed as a function, not a value, so the storage write can ask again at
  // its own moment.
  const NickWriteChecks checks{[this] { return fivem_.running(); }, port_.verifyOverride};
  if (Status s = writeNickOverride(dir, name, checks); !s) {
    // No storage to change still counts as success, because the name is already in fivem.cfg.
    if (s.error() == errNoNickStore)
      return okResult(
          "Tersimpan ke fivem.cfg. Settings FiveM belum punya data, jadi tidak diubah.");
    return failResult("fivem.cfg tersimpan, tapi Settings FiveM gagal diubah: " + s.error());
  }
  return okResult(name.empty() ? "Nickname dihapus dari fivem.cfg dan Settings FiveM."
                               : "Tersimpan ke fivem.cfg dan Settings FiveM.");
}

SettingsResult Player::KeepNickname(const std::string& name) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  auto v = validNickname(name);
  if (!v) return failResult(v.error());
  // Touches only the configuration, so it works while FiveM runs; applyKeptNickname installs the
  // name later.
  app_.config().update([&](Config& c) { c.keptNick = *v; });
  return okResult("Nickname " + player::quoted(*v) +
                  " disimpan untuk server. Dipasang otomatis saat Connect.");
}

SettingsResult Player::RemoveKeptNickname() {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  app_.config().update([](Config& c) { c.keptNick.clear(); });
  return okResult("Keep for server dihapus.");
}

std::string Player::applyKeptNickname() {
  const std::string kept = app_.config().get().keptNick;
  if (kept.empty()) return {};
  auto v = validNickname(kept);
  if (!v) return "Nickname Keep tidak valid: " + v.error();
  const NicknameInfo now = GetNickname();
  // Both must match, since value alone may come from either store: with "Budi" kept and in the
  // file but "Sari" in the storage, value differs and both are written again. Testing this before
  // the running check keeps Connect silent when nothing needs changing.
  if (now.ok && now.value == kept && now.cfgValue == kept) return {};
  if (fivem_.running())
    return "Nickname " + player::quoted(kept) + " belum dipasang karena FiveM sedang terbuka.";
  const SettingsResult r = writeNickname(kept);
  if (!r.ok) return "Nickname Keep gagal dipasang: " + r.msg;
  return "Nickname diatur ke " + player::quoted(kept) + ".";
}

}  // namespace dalvo
