// The scan of a JSON string literal standing in the statistics page, 64
// bytes at a time with bit masks: the pages are megabytes of text with an
// escaped quote every few bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace dalvo {

// The anchor of the server object as it stands in a literal whose escapes
// are all short ones (no \u): its quotes are the only characters that must be
// escaped.
inline constexpr std::string_view kEscapedServerAnchor = R"(\"server\":{)";

// What the scan of a literal found before its closing quote.
struct LiteralScan {
  size_t close = std::string_view::npos;  // the closing quote
  bool control = false;                   // a raw control character
  bool nonAscii = false;
  bool badEscape = false;      // an escape JSON has not: the literal does not decode
  bool unicodeEscape = false;  // \u
  // Where kEscapedServerAnchor first stands in the literal's text; a plain
  // literal holds the anchor exactly when it holds this.
  size_t rawAnchor = std::string_view::npos;
  // The literal decodes to its text with the short escapes replaced.
  bool plain() const { return !control && !badEscape && !unicodeEscape; }
  bool undecodable() const { return control || badEscape; }
};

// Scans the literal whose text starts at page[from] up to its closing quote:
// the first quote that no backslash escapes (close is npos when there is
// none). Uses AVX2 where the processor has it. REQUIRES: 0 < from <= page.size()
LiteralScan scanLiteral(std::string_view page, size_t from);

// The same scan with no instructions beyond the build's baseline, as it runs
// where the processor lacks AVX2. Gives what scanLiteral gives.
LiteralScan scanLiteralPortable(std::string_view page, size_t from);

}  // namespace dalvo
