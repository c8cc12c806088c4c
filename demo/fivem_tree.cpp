/*
 * Lays out a small game installation on disk: settings, caches, mods and logs as plain files, then
 * a LevelDB database for the in-game UI. The public function lists the files with their bytes,
 * writes them one by one, sets one log's time back and creates the database last. A failed write
 * or database step ends the run with its error, and what was written before it stays on disk.
 */
#include "demo/fivem_tree.h"

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <memory>

#include "platform/files.h"
#include "player/nick_store.h"

namespace dalvo::demo {
namespace fs = std::filesystem;
namespace {

constexpr char kCitizenFxIni[] =
    "[Game]\r\n"
    "SavedBuildNumber=3095\r\n"
    "UpdateChannel=production\r\n"
    "DisableOSVersionCheck=1\r\n";

// The cl_nickname here has no space, while kDemoNickOverride in the local storage has one, so a
// name read back shows which of the two sources it came from.
constexpr char kFivemCfg[] =
    "unbindall\r\n"
    "bind KEYBOARD F1 \"e tablet\"\r\n"
    "bind KEYBOARD M phone\r\n"
    "bind KEYBOARD K \"e hands up\"\r\n"
    "bind MOUSE_BUTTON MOUSE_MIDDLE \"+ptt\"\r\n"
    "seta \"cl_nickname\" \"PemainDemo\"\r\n"
    "seta profile_sfxVolume 70\r\n";

std::string gtaSettings() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<Settings>\r\n"
         "\t<version value=\"27\" />\r\n"
         "\t<configSource>SMC_AUTO</configSource>\r\n"
         "\t<graphics>\r\n"
         "\t\t<Tessellation value=\"1\" />\r\n"
         "\t\t<LodScale value=\"1.000000\" />\r\n"
         "\t\t<ShadowQuality value=\"2\" />\r\n"
         "\t\t<ReflectionQuality value=\"1\" />\r\n"
         "\t\t<MSAA value=\"0\" />\r\n"
         "\t\t<TextureQuality value=\"2\" />\r\n"
         "\t\t<ParticlesQuality value=\"1\" />\r\n"
         "\t\t<GrassQuality value=\"1\" />\r\n"
         "\t\t<ShaderQuality value=\"1\" />\r\n"
         "\t</graphics>\r\n"
         "\t<video>\r\n"
         "\t\t<ScreenWidth value=\"1920\" />\r\n"
         "\t\t<ScreenHeight value=\"1080\" />\r\n"
         "\t\t<VSync value=\"1\" />\r\n"
         "\t</video>\r\n"
         "</Settings>\r\n";
}

// Creates the parent folders first, so callers can list files in any order. The error code
// decides, not the return value, because create_directories also returns false when the folder
// already exists.
Status write(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("create " + path.parent_path().string() + ": " + ec.message());
  return platform::replaceFile(path.string(), bytes, 0600);
}

// Bytes that look like a cache file of the given size.
std::string filler(size_t size, char seed) {
  // The content depends only on size and seed, so each run writes the same bytes. With seed 1 the
  // first three are 1, 132 and 7 (2 * 131 + 1 = 263, cut to 8 bits). As 131 is odd, every full run
  // of 256 bytes holds each byte value once, and another seed below 256 shifts the sequence.
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return s;
}

// The in-game UI's local storage: a Chromium-style LevelDB with items of
// FiveM's origin, the player-name override among them.
Status writeLocalStorage(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create " + dir.string() + ": " + ec.message());
  leveldb::Options opts;
  // Without this, opening fails in a folder that holds no database yet.
  opts.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  leveldb::Status st = leveldb::DB::Open(opts, dir.string(), &raw);
  if (!st.ok()) return fail("leveldb " + dir.string() + ": " + st.ToString());
  // Open hands the database to the caller. The unique_ptr closes it on every return below, which
  // also releases LevelDB's lock on the folder; until then no other process can open it.
  std::unique_ptr<leveldb::DB> db(raw);
  // A batch is applied as a whole, so the database never holds the override without the entries
  // beside it.
  leveldb::WriteBatch batch;
  batch.Put("VERSION", "1");
  batch.Put("META:" + std::string(kFiveMGameOrigin), std::string("\x08\x80\x01", 3));
  // Item keys and values go through the nick_store helpers, unlike the two raw entries above, so
  // the name is stored in the encoding those helpers define.
  batch.Put(localStorageKey(kFiveMGameOrigin, kNickOverrideItem),
            encodeLocalStorageValue(kDemoNickOverride));
  batch.Put(localStorageKey(kFiveMGameOrigin, "volume"), encodeLocalStorageValue("0.7"));
  st = db->Write(leveldb::WriteOptions(), &batch);
  if (!st.ok()) return fail("leveldb " + dir.string() + ": " + st.ToString());
  return Status::OK();
}

}  // namespace

Status writeFiveMTree(const DemoFolder& folder) {
  const fs::path app = folder.fivemApp();
  const fs::path data = app / "data";
  const fs::path citizen = fs::path(folder.roaming()) / "CitizenFX";
  struct File {
    fs::path path;
    std::string bytes;
  };
  // The fillers add up to 6784 KiB, all held in memory until the function returns. Larger sizes
  // here cost memory as well as disk space.
  const std::vector<File> files = {
      {app / "CitizenFX.ini", kCitizenFxIni},
      {app / "FiveM.exe", "MZ demo"},
      {data / "cache" / "game" / "shaders.bin", filler(1536 * 1024, 1)},
      {data / "cache" / "browser" / "index", filler(256 * 1024, 2)},
      {data / "server-cache" / "a1b2c3" / "vehicles.rpf", filler(768 * 1024, 3)},
      {app / "mods" / "dalvo_soundpack.rpf", filler(2 * 1024 * 1024, 4)},
      {app / "mods" / "kuldo_hud_icons.rpf", filler(640 * 1024, 5)},
      {app / "mods" / "visual_tweaks.rpf.disabled", filler(1536 * 1024, 6)},
      {app / "logs" / "CitizenFX_log_2026-12-16T081502.log",
       "[     0] CitizenFX boot\r\n[  1203] Loading resources...\r\n"
       "[  4521] Connecting to 127.0.0.1...\r\n[  9930] ^1SCRIPT ERROR: @kuldo-hud/client.lua:42: "
       "attempt to index a nil value\r\n[ 12007] Connected.\r\n"},
      {app / "logs" / "CitizenFX_log_2026-12-15T201133.log",
       "[     0] CitizenFX boot\r\n[   980] Game closed normally.\r\n"},
      {citizen / "fivem.cfg", kFivemCfg},
      {citizen / "gta5_settings.xml", gtaSettings()},
  };
  for (const File& f : files) {
    if (Status s = write(f.path, f.bytes); !s.ok()) return s;
  }
  // The older log is the older one by its time too.
  std::error_code ec;
  // This has to follow the loop, since writing the file gives it a fresh time. An error here is
  // not returned: the log then keeps the time of its writing and the tree is still completed.
  fs::last_write_time(app / "logs" / "CitizenFX_log_2026-12-15T201133.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(13), ec);
  return writeLocalStorage(data / "nui-storage" / "context-server_demo" / "Local Storage" /
                           "leveldb");
}

}  // namespace dalvo::demo
