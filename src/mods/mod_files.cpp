#include "mods/mod_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/textutil.h"
#include "platform/files.h"

namespace dalvo {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const ModItem& m) {
  j = {{"name", m.name}, {"file", m.file}, {"size", m.size}, {"enabled", m.enabled}};
}

bool isSafeModFileName(std::string_view name) {
  if (name.empty() || !isWindowsFileName(name)) return false;
  // A folder part, a drive ("C:x.rpf") or a stream name ("x:y.rpf") all
  // need a separator or a colon; NUL would cut the name short in the OS.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  const std::string lower = text::toLower(name);
  return text::endsWith(lower, kModSuffix) ||
         text::endsWith(lower, std::string(kModSuffix) + std::string(kDisabledSuffix));
}

Result<std::vector<ModItem>> listModsInDir(const std::string& folder) {
  std::vector<ModItem> items;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return items;
    return fail(folder + ": " + ec.message());
  }
  const std::string disabledSuffix = std::string(kModSuffix) + std::string(kDisabledSuffix);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(folder + ": " + ec.message());
    std::error_code typeErr;
    if (it->is_directory(typeErr)) continue;
    ModItem item;
    item.file = it->path().filename().string();
    const std::string lower = text::toLower(item.file);
    if (text::endsWith(lower, kModSuffix)) {
      item.enabled = true;
      item.name = item.file;
    } else if (text::endsWith(lower, disabledSuffix)) {
      item.name = item.file.substr(0, item.file.size() - kDisabledSuffix.size());
    } else {
      continue;
    }
    std::error_code sizeErr;
    const auto size = it->file_size(sizeErr);
    item.size = sizeErr ? 0 : static_cast<std::int64_t>(size);
    items.push_back(std::move(item));
  }
  if (ec) return fail(folder + ": " + ec.message());
  std::stable_sort(items.begin(), items.end(), [](const ModItem& a, const ModItem& b) {
    return text::toLower(a.name) < text::toLower(b.name);
  });
  return items;
}

SettingsResult copyModIntoDir(const std::string& source, const std::string& folder) {
  const std::string name = fs::path(source).filename().string();
  if (!text::endsWith(text::toLower(name), kModSuffix))
    return failResult("Hanya file .rpf yang dapat ditambahkan.");
  if (!isWindowsFileName(name))
    return failResult("Nama file " + name +
                      " tidak bisa dipakai di Windows (nama perangkat seperti CON, NUL, COM1 "
                      "atau LPT1, karakter <>:\"|?*, atau titik/spasi di akhir nama). Ganti "
                      "nama file mod dulu, lalu tambahkan lagi.");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failResult("Gagal membuat folder mods: " + ec.message());
  const std::string dest = (fs::path(folder) / name).string();
  const std::string taken = "Mod " + name + " sudah ada di folder mods.";
  if (fs::exists(fs::symlink_status(dest, ec))) return failResult(taken);

  // The copy grows at name + ".part", made afresh (a leftover there, link or
  // file, goes first).
  platform::CopyFailure failure;
  std::unique_ptr<platform::StagedFile> part =
      platform::copyToStaged(source, dest + ".part", failure);
  if (!part) {
    switch (failure.stage) {
      case platform::CopyStage::kOpenSource:
        return failResult("Gagal membuka file sumber: " + failure.text);
      case platform::CopyStage::kCreateTarget:
        return failResult("Gagal menulis ke folder mods: " + failure.text);
      case platform::CopyStage::kCopy:
        return failResult("Gagal menyalin mod: " + failure.text);
      case platform::CopyStage::kFlush:
        return failResult(failure.text);
    }
  }
  auto renamed = part->commitIfFree(dest);
  // Another program put a file under that name since the check above.
  if (renamed && !*renamed) return failResult(taken);
  if (!renamed) return failResult(renamed.error());
  return okResult("Mod " + name + " berhasil ditambahkan.");
}

}  // namespace dalvo
