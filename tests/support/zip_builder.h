// Zip archives made at test time with libzip: any entry name (also the
// unsafe ones a packer would refuse), stored or deflated, and Unix file
// types in the external attributes (symbolic links, folders).
#pragma once

#include <string>
#include <vector>

namespace dalvo::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;  // a Unix link entry whose content is its target
  bool stored = false;   // no compression
};

// Writes the archive; throws on failure.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace dalvo::testing
