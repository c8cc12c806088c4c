// Reading the server object of the statistics page straight from JSON text:
// the parser's events are decoded as they come instead of building the
// object first.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "gates/server_doc.h"

namespace dalvo {

// Puts the text's next piece in text (which it may reuse); false when there
// are no more.
using NextPiece = std::function<bool(std::string& text)>;

// Reads one JSON value into out from the text that starts with first and
// goes on with the pieces next gives, asked for only as the reading gets to
// them; whatever follows the value is not read. The outcome is the one of
// parsing the value and decoding it with read(const json&, ServerDoc&): a
// syntax error anywhere in the value, else the first member, in the order
// read() takes them, that its decoder refuses. The error text is the
// parser's or the decoder's.
Status readServerObject(std::string_view first, const NextPiece& next, ServerDoc& out);

}  // namespace dalvo
