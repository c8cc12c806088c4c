// The community server's document on the statistics site: its public server
// page carries the data in streamed inline scripts
// (self.__next_f.push([1,"..."])); the server object is decoded from the
// string pieces joined. parseServerPage reads that joined text a piece at a
// time and never holds more of it than one piece and the object's own values.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo {

inline constexpr std::size_t kServerPageLimit = 8u << 20;

struct PlayerCount {
  int playerCount = 0;
  std::string timestmap;  // the site's spelling
};

struct ServerDoc {
  int players = 0;
  int avgPlayers = 0;
  int maxPlayers = 0;
  int minPlayers = 0;
  int rank = 0;
  std::vector<PlayerCount> playerCounts;
  std::vector<std::string> resources;
};

// Decode a server object and one of its playerCounts; members not listed
// above are ignored. Throw as the decoders of base/jsonread.h do.
void read(const nlohmann::json& j, PlayerCount& out);
void read(const nlohmann::json& j, ServerDoc& out);

// Appends the text of a JSON string literal (quotes included in literal) to
// out. False, with out unchanged, when literal is not a valid one.
bool appendJSONString(std::string_view literal, std::string& out);

// The decoded string payloads of every flight script of page, in order and
// joined; pieces that are not valid JSON string literals are skipped.
std::string joinFlightPieces(std::string_view page);

// Puts the text's next piece in text (which it may reuse); false when there
// are no more.
using NextPiece = std::function<bool(std::string& text)>;

// Reads one JSON value into out from the text that starts with first and
// goes on with the pieces next gives, asked for only as the parser gets to
// them; whatever follows the value is not read. The outcome is the one of
// parsing the value whole and decoding it with read(const json&, ServerDoc&):
// the parser's error for a syntax error anywhere in the value, else the
// decoder's. Only the members the decoder looks at are built.
Status readServerObject(std::string_view first, const NextPiece& next, ServerDoc& out);

// Decodes the server object from page's flight data: the first "server":{
// of the joined pieces, one JSON value from its brace on, read by
// readServerObject.
Result<ServerDoc> parseServerPage(std::string_view page);

// Fetches the statistics site's page of the server (at most 8 MiB are read)
// and decodes it. No lock of its own; thread-safe.
Result<ServerDoc> fetchServerDoc(const std::string& metricsId);

}  // namespace dalvo
