#include "fivem/graphics.h"

#include <re2/re2.h>

#include <climits>

#include "base/textutil.h"
#include "fivem/cfg_document.h"

namespace dalvo {
namespace {

struct PresetRow {
  const char* setting;
  const char* potato;
  const char* balanced;
  const char* high;
};

constexpr PresetRow kPresets[] = {
    {"ShadowQuality", "0", "1", "2"},
    {"ReflectionQuality", "0", "1", "2"},
    {"WaterQuality", "0", "1", "2"},
    {"ParticlesQuality", "0", "1", "2"},
    {"GrassQuality", "0", "1", "2"},
    {"ShaderQuality", "0", "1", "2"},
    {"TextureQuality", "0", "1", "2"},
    {"PostFX", "0", "1", "2"},
    {"Tessellation", "0", "0", "2"},
    {"VSync", "0", "0", "0"},
    {"CityDensity", "0.000000", "0.500000", "1.000000"},
    {"DistanceScaling", "0.200000", "0.600000", "1.000000"},
    {"Shadow_SoftShadows", "0", "1", "3"},
};

// The leading decimal digits as a number; 0 when there are none.
int leadingNumber(std::string_view s) {
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const GraphicsInfo& g) {
  j = nlohmann::ordered_json{{"ok", g.ok},
                             {"exists", g.exists},
                             {"path", g.path},
                             {"running", g.running},
                             {"preset", g.preset},
                             {"shadowsOff", g.shadowsOff},
                             {"vsyncOff", g.vsyncOff},
                             {"textureQuality", g.textureQuality},
                             {"channel", g.channel}};
  if (!g.error.empty()) j["error"] = g.error;
}

Result<std::string> gtaSettingsPath() { return citizenFXFile("gta5_settings.xml"); }

std::optional<std::string> readXMLAttr(std::string_view xml, std::string_view name) {
  const RE2 re("(?i)<" + RE2::QuoteMeta(re2::StringPiece(name.data(), name.size())) +
               R"re(\s+value="([^"]*)"\s*/?>)re");
  re2::StringPiece input(xml.data(), xml.size());
  std::string value;
  if (!RE2::PartialMatch(input, re, &value)) return std::nullopt;
  return value;
}

XMLEdit setXMLValues(std::string_view xml, const std::map<std::string, std::string>& values) {
  XMLEdit edit{std::string(xml), false};
  for (const auto& [name, wanted] : values) {
    const RE2 re("(?i)(<" + RE2::QuoteMeta(name) + R"re(\s+value=")([^"]*)("\s*/?>))re");
    const re2::StringPiece text(edit.text);
    std::string out;
    size_t pos = 0;
    re2::StringPiece m[4];
    while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, m, 4)) {
      const size_t valueAt = static_cast<size_t>(m[2].data() - text.data());
      const size_t valueEnd = valueAt + m[2].size();
      const size_t matchEnd = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
      out.append(text.data() + pos, valueAt - pos);
      if (m[2] != wanted) edit.changed = true;
      out += wanted;
      out.append(text.data() + valueEnd, matchEnd - valueEnd);
      pos = matchEnd;
    }
    out.append(text.data() + pos, text.size() - pos);
    edit.text = std::move(out);
  }
  return edit;
}

std::string detectGraphicsPreset(std::string_view xml) {
  auto shadow = readXMLAttr(xml, "ShadowQuality");
  auto reflection = readXMLAttr(xml, "ReflectionQuality");
  auto texture = readXMLAttr(xml, "TextureQuality");
  if (!shadow || !reflection || !texture) return "custom";
  auto all = [&](auto pred) { return pred(*shadow) && pred(*reflection) && pred(*texture); };
  if (all([](const std::string& v) { return v == "0"; })) return "potato";
  if (all([](const std::string& v) { return v == "1"; })) return "balanced";
  if (all([](const std::string& v) { return v >= "2"; })) return "high";
  return "custom";
}

Result<std::map<std::string, std::string>> presetValues(std::string_view name) {
  const std::string preset = text::toLower(text::trim(name));
  const char* PresetRow::*column = nullptr;
  if (preset == "potato") column = &PresetRow::potato;
  if (preset == "balanced") column = &PresetRow::balanced;
  if (preset == "high") column = &PresetRow::high;
  if (!column) return fail("preset grafis tidak dikenal");
  std::map<std::string, std::string> values;
  for (const PresetRow& row : kPresets) values[row.setting] = row.*column;
  return values;
}

void readGraphicsState(std::string_view xml, GraphicsInfo& info) {
  info.preset = detectGraphicsPreset(xml);
  info.shadowsOff = readXMLAttr(xml, "ShadowQuality") == "0";
  info.vsyncOff = readXMLAttr(xml, "VSync") == "0";
  info.textureQuality = leadingNumber(readXMLAttr(xml, "TextureQuality").value_or(""));
}

}  // namespace dalvo
