#include "gates/server_object.h"

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/jsonread.h"
#include "base/textutil.h"

namespace dalvo {
namespace {

using json::Json;

// What a decoder made of one value: the value, none for null (the record
// keeps what it has), or the decoder's refusal.
template <class T>
struct Decoded {
  std::optional<T> value;
  std::string refusal;  // empty when there is none
};

// Runs the decoder for T on j: base/jsonread.h's, or read(const json&,
// PlayerCount&).
template <class T>
Decoded<T> decode(const Json& j) {
  using json::read;
  Decoded<T> d;
  try {
    T v{};
    read(j, v);
    if (!j.is_null()) d.value = std::move(v);
  } catch (const std::exception& e) {
    d.refusal = e.what();
  }
  return d;
}

// The refusal of an object holding a member named key; empty when none.
std::string memberNameRefusal(std::string_view key) {
  try {
    json::checkMemberName(key);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// The values one object gave for a member name, per spelling of the name.
// The decoders take the exact spelling, else the first spelling in byte
// order that equals the name but for letter case; of a spelling given twice
// the last value counts.
template <class T>
class Spellings {
 public:
  explicit Spellings(std::string_view name) : name_(name) {}

  bool matches(std::string_view key) const { return text::equalFold(key, name_); }

  // The place for key's value, emptied. REQUIRES: matches(key)
  Decoded<T>& add(std::string_view key) {
    for (auto& [spelling, d] : values_) {
      if (spelling == key) {
        d = {};
        return d;
      }
    }
    return values_.emplace_back(std::string(key), Decoded<T>{}).second;
  }

  // Moves the value the decoders take into out. False, with its refusal,
  // when they refuse it.
  bool take(T& out, std::string& refusal) {
    Decoded<T>* chosen = nullptr;
    const std::string* chosenSpelling = nullptr;
    for (auto& [spelling, d] : values_) {
      if (spelling == name_) {
        chosen = &d;
        break;
      }
      if (!chosenSpelling || spelling < *chosenSpelling) {
        chosen = &d;
        chosenSpelling = &spelling;
      }
    }
    if (!chosen) return true;
    if (!chosen->refusal.empty()) {
      refusal = chosen->refusal;
      return false;
    }
    if (chosen->value) out = std::move(*chosen->value);
    return true;
  }

  void clear() { values_.clear(); }

 private:
  std::string_view name_;
  std::vector<std::pair<std::string, Decoded<T>>> values_;
};

// Adds an item to a list being decoded; the list is refused with the first
// refusal of an item.
template <class T>
void addItem(Decoded<std::vector<T>>& list, Decoded<T> item) {
  if (!list.refusal.empty()) return;
  if (!item.refusal.empty()) {
    list.refusal = std::move(item.refusal);
    return;
  }
  list.value->push_back(item.value ? std::move(*item.value) : T{});
}

// The parser's events for the server object (nlohmann's SAX interface),
// decoded as they come. Only the members ServerDoc keeps are decoded, under
// the names read(const json&, ServerDoc&) looks up; every other value is
// passed over without being built.
class ServerObjectReader {
 public:
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool binary(Json::binary_t& v) { return scalar(Json(v)); }
  bool string(std::string& v);
  bool start_object(std::size_t) { return start(Json::object()); }
  bool start_array(std::size_t) { return start(Json::array()); }
  bool key(std::string& k);
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    syntaxError_ = e.what();
    return false;
  }

  const std::string& syntaxError() const { return syntaxError_; }

  // Puts what the decoders take into out, in their order. False, with the
  // first refusal, when they refuse a member. REQUIRES: the parse succeeded.
  bool finish(ServerDoc& out, std::string& refusal);

 private:
  // Where the parser is: the place of the next value.
  enum class In { kStart, kServer, kCounts, kCount, kResources, kEnd };
  // What an object's next value, a member's, is decoded into.
  enum class Member { kNone, kInt, kString, kCounts, kResources };

  bool scalar(const Json& v);
  bool start(const Json& standIn);
  bool descend(bool isArray);
  bool end();
  void finishCount();

  In in_ = In::kStart;
  int skipped_ = 0;  // how deep the parser is in a value passed over
  Member member_ = Member::kNone;
  Decoded<int>* int_ = nullptr;
  Decoded<std::string>* string_ = nullptr;
  Decoded<std::vector<PlayerCount>>* counts_ = nullptr;
  Decoded<std::vector<std::string>>* resources_ = nullptr;

  // The server object's members, and the refusal of the object itself for
  // a member's name, which comes before any member's.
  std::string serverRefusal_;
  Spellings<int> players_{"players"}, avgPlayers_{"avgPlayers"}, maxPlayers_{"maxPlayers"},
      minPlayers_{"minPlayers"}, rank_{"rank"};
  Spellings<std::vector<PlayerCount>> playerCounts_{"playerCounts"};
  Spellings<std::vector<std::string>> resourceLists_{"resources"};
  // The same for the playerCounts item being read.
  std::string countRefusal_;
  Spellings<int> playerCount_{"playerCount"};
  Spellings<std::string> timestmap_{"timestmap"};

  std::string syntaxError_;
};

bool ServerObjectReader::scalar(const Json& v) {
  if (skipped_ > 0) return true;
  if (in_ == In::kCounts) {
    addItem(*counts_, decode<PlayerCount>(v));
  } else if (in_ == In::kResources) {
    addItem(*resources_, decode<std::string>(v));
  } else {
    switch (member_) {
      case Member::kInt:
        *int_ = decode<int>(v);
        break;
      case Member::kString:
        *string_ = decode<std::string>(v);
        break;
      case Member::kCounts:
        *counts_ = decode<std::vector<PlayerCount>>(v);
        break;
      case Member::kResources:
        *resources_ = decode<std::vector<std::string>>(v);
        break;
      case Member::kNone:
        break;
    }
    member_ = Member::kNone;
  }
  return true;
}

bool ServerObjectReader::string(std::string& v) {
  if (skipped_ > 0) return true;
  // A string reads as itself; only the others need a decoder.
  if (in_ == In::kResources) {
    addItem(*resources_, Decoded<std::string>{v, {}});
  } else if ((in_ == In::kServer || in_ == In::kCount) && member_ == Member::kString) {
    *string_ = {v, {}};
    member_ = Member::kNone;
  } else {
    return scalar(Json(v));
  }
  return true;
}

// An object or a list starts: the reader goes into it where it decodes its
// members or items, else the decoder's verdict on that kind of value (the
// empty stand-in) is taken and the value is passed over.
bool ServerObjectReader::start(const Json& standIn) {
  if (skipped_ > 0) {
    ++skipped_;
    return true;
  }
  if (descend(standIn.is_array())) return true;
  scalar(standIn);
  skipped_ = 1;
  return true;
}

bool ServerObjectReader::descend(bool isArray) {
  if (in_ == In::kStart && !isArray) {
    in_ = In::kServer;
  } else if (in_ == In::kCounts && !isArray) {
    in_ = In::kCount;
    countRefusal_.clear();
    playerCount_.clear();
    timestmap_.clear();
  } else if (in_ == In::kServer && member_ == Member::kCounts && isArray) {
    counts_->value.emplace();
    in_ = In::kCounts;
  } else if (in_ == In::kServer && member_ == Member::kResources && isArray) {
    resources_->value.emplace();
    in_ = In::kResources;
  } else {
    return false;
  }
  member_ = Member::kNone;
  return true;
}

bool ServerObjectReader::key(std::string& k) {
  if (skipped_ > 0) return true;
  member_ = Member::kNone;
  if (in_ == In::kServer) {
    if (serverRefusal_.empty()) serverRefusal_ = memberNameRefusal(k);
    for (Spellings<int>* s : {&players_, &avgPlayers_, &maxPlayers_, &minPlayers_, &rank_}) {
      if (s->matches(k)) {
        int_ = &s->add(k);
        member_ = Member::kInt;
        return true;
      }
    }
    if (playerCounts_.matches(k)) {
      counts_ = &playerCounts_.add(k);
      member_ = Member::kCounts;
    } else if (resourceLists_.matches(k)) {
      resources_ = &resourceLists_.add(k);
      member_ = Member::kResources;
    }
  } else if (in_ == In::kCount) {
    if (countRefusal_.empty()) countRefusal_ = memberNameRefusal(k);
    if (playerCount_.matches(k)) {
      int_ = &playerCount_.add(k);
      member_ = Member::kInt;
    } else if (timestmap_.matches(k)) {
      string_ = &timestmap_.add(k);
      member_ = Member::kString;
    }
  }
  return true;
}

bool ServerObjectReader::end() {
  if (skipped_ > 0) {
    --skipped_;
    return true;
  }
  switch (in_) {
    case In::kServer:
      in_ = In::kEnd;
      break;
    case In::kCounts:
    case In::kResources:
      in_ = In::kServer;
      break;
    case In::kCount:
      finishCount();
      in_ = In::kCounts;
      break;
    case In::kStart:
    case In::kEnd:
      break;
  }
  return true;
}

void ServerObjectReader::finishCount() {
  Decoded<PlayerCount> item;
  PlayerCount pc;
  item.refusal = countRefusal_;
  if (item.refusal.empty() && playerCount_.take(pc.playerCount, item.refusal) &&
      timestmap_.take(pc.timestmap, item.refusal))
    item.value = std::move(pc);
  addItem(*counts_, std::move(item));
}

bool ServerObjectReader::finish(ServerDoc& out, std::string& refusal) {
  refusal = serverRefusal_;
  return refusal.empty() && players_.take(out.players, refusal) &&
         avgPlayers_.take(out.avgPlayers, refusal) && maxPlayers_.take(out.maxPlayers, refusal) &&
         minPlayers_.take(out.minPlayers, refusal) && rank_.take(out.rank, refusal) &&
         playerCounts_.take(out.playerCounts, refusal) &&
         resourceLists_.take(out.resources, refusal);
}

// The text as the parser reads it: one run of characters over the pieces.
// Copies of an iterator share the pieces, so only one of them may advance.
class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  class Pieces {
   public:
    Pieces(std::string_view first, const NextPiece& next) : first_(first), next_(next) {}

   private:
    friend class PieceIterator;
    std::string_view first_;
    const NextPiece& next_;
    std::string text_;
  };

  PieceIterator() = default;  // the end
  explicit PieceIterator(Pieces& pieces) : pieces_(&pieces) {
    at_ = pieces.first_.data();
    end_ = at_ + pieces.first_.size();
    if (at_ == end_) nextPiece();
  }

  reference operator*() const { return *at_; }
  PieceIterator& operator++() {
    if (++at_ == end_) nextPiece();
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const PieceIterator& other) const { return at_ == other.at_; }

 private:
  void nextPiece() {
    std::string& text = pieces_->text_;
    while (pieces_->next_(text)) {
      if (text.empty()) continue;
      at_ = text.data();
      end_ = at_ + text.size();
      return;
    }
    at_ = end_ = nullptr;
  }

  Pieces* pieces_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace

Status readServerObject(std::string_view first, const NextPiece& next, ServerDoc& out) {
  PieceIterator::Pieces pieces(first, next);
  ServerObjectReader reader;
  try {
    if (!Json::sax_parse(PieceIterator(pieces), PieceIterator(), &reader,
                         Json::input_format_t::json, /*strict=*/false))
      return fail(reader.syntaxError());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::string refusal;
  if (!reader.finish(out, refusal)) return fail(refusal);
  return Status::OK();
}

}  // namespace dalvo
