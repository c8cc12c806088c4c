#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace dalvo::testing {

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t idx = -1;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
    auto i = static_cast<zip_uint64_t>(idx);
    if (e.stored) zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
    if (e.symlink) zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (0120777u << 16));
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z));
}

}  // namespace dalvo::testing
