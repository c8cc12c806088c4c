/*
 * Checks how gta5_settings.xml is read, classified and rewritten, first on plain strings and then
 * through the FiveM operations on real files. The string tests fix the rules the operations build
 * on: names match in any letter case, values are replaced in place, and absent elements are never
 * added. The Graphics fixture then sets up files and the `running` flag, calls an operation, and
 * compares its message with the settings file, its .dalvobak copy and the channel in
 * CitizenFX.ini. Refusals must come before any write, while the tweaks save the XML first and the
 * channel second.
 */
#include "fivem/graphics.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>

#include "fivem/citizenfx_ini.h"
#include "support/case_name.h"
#include "support/fivem_app.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMAppTest;
using testing::gtaSettingsXML;
using testing::readFile;
using testing::writeFile;

TEST(GraphicsXML, ReadsValuesInAnyLetterCase) {
  // ShadowQualityX is a decoy: a lookup of ShadowQuality must take the whole element name and give
  // 3, not 9. The spacing before the attribute and before the closing bracket varies on purpose.
  const std::string xml =
      "<graphics>\n<shadowquality value=\"3\"/>\n<TextureQuality   value=\"2\" >\n"
      "<VSync value=\"\" />\n<ShadowQualityX value=\"9\" />\n<Other value='1' />\n</graphics>";
  EXPECT_EQ(readXMLAttr(xml, "ShadowQuality"), "3");
  EXPECT_EQ(readXMLAttr(xml, "TEXTUREQUALITY"), "2");
  // An empty value is found and returned as "", which differs from nullopt for an element that is
  // not there.
  EXPECT_EQ(readXMLAttr(xml, "VSync"), "");
  EXPECT_EQ(readXMLAttr(xml, "Other"), std::nullopt);  // single quotes are not the game's form
  EXPECT_EQ(readXMLAttr(xml, "Reflection"), std::nullopt);
  // A name is matched as text: its dot is no wildcard.
  EXPECT_EQ(readXMLAttr("<AxB value=\"1\" />", "A.B"), std::nullopt);
}

TEST(GraphicsXML, DetectsThePreset) {
  struct Case {
    const char *shadow, *reflection, *texture, *want;
  };
  // The values are shadow, reflection and texture, compared as text. Potato and balanced need 0 or
  // 1 in all three, while high also takes larger single digits, as in 9, 2, 4. One value out of
  // line gives custom, and so do "10" and "0.0", although they are numerically above 2 and equal
  // to 0.
  const Case cases[] = {
      {"0", "0", "0", "potato"}, {"1", "1", "1", "balanced"}, {"2", "2", "2", "high"},
      {"3", "2", "2", "high"},   {"9", "2", "4", "high"},     {"2", "2", "1", "custom"},
      {"0", "1", "0", "custom"}, {"10", "2", "2", "custom"},  {"0.0", "0", "0", "custom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detectGraphicsPreset(gtaSettingsXML(c.shadow, c.reflection, c.texture)), c.want)
        << c.shadow << c.reflection << c.texture;
  }
  // Two zeros are not enough for potato: with the reflection element absent the answer is custom.
  EXPECT_EQ(detectGraphicsPreset("<ShadowQuality value=\"0\" /><TextureQuality value=\"0\" />"),
            "custom");
}

TEST(GraphicsXML, ReplacesEveryMatchInPlace) {
  const std::string xml =
      "<a>\r\n\t<texturequality value=\"1\" />\r\n\t<TextureQuality value=\"2\"/>\r\n"
      "\t<VSync value=\"0\" />\r\n</a>\r\n";
  // TextureQuality occurs twice, in two spellings, and both become 0 while keeping their own
  // letter case, spacing and CRLF. PostFX is not in the document and is not added. VSync is 0
  // already, so `changed` comes from TextureQuality alone.
  XMLEdit e = setXMLValues(xml, {{"TextureQuality", "0"}, {"VSync", "0"}, {"PostFX", "2"}});
  EXPECT_TRUE(e.changed);
  EXPECT_EQ(e.text,
            "<a>\r\n\t<texturequality value=\"0\" />\r\n\t<TextureQuality value=\"0\"/>\r\n"
            "\t<VSync value=\"0\" />\r\n</a>\r\n");

  // `changed` tells whether a value differs from before, not whether a name was found: both names
  // match here, yet the second run reports false.
  XMLEdit same = setXMLValues(e.text, {{"TextureQuality", "0"}, {"VSync", "0"}});
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.text, e.text);
}

TEST(GraphicsXML, PresetTable) {
  // Preset names are trimmed and taken in any letter case. The values are strings in the exact
  // form written to the file, so a density is "0.000000" and not "0".
  auto potato = presetValues(" Potato ");
  ASSERT_TRUE(potato.ok());
  EXPECT_EQ(potato->size(), 13u);
  EXPECT_EQ(potato->at("CityDensity"), "0.000000");
  EXPECT_EQ(potato->at("DistanceScaling"), "0.200000");
  auto high = presetValues("HIGH");
  ASSERT_TRUE(high.ok());
  EXPECT_EQ(high->at("Shadow_SoftShadows"), "3");
  EXPECT_EQ(high->at("VSync"), "0");
  EXPECT_EQ(presetValues("balanced")->at("Tessellation"), "0");
  // An unknown name is an error and does not fall back to some preset; the operation passes this
  // same text on to the user.
  auto ultra = presetValues("ultra");
  ASSERT_FALSE(ultra.ok());
  EXPECT_EQ(ultra.error(), "preset grafis tidak dikenal");
}

// The document with every value attribute emptied.
std::string skeleton(std::string xml) {
  // Turns <VSync value="1" /> into <VSync value="" />, so two documents with equal skeletons
  // differ in nothing but their values.
  RE2::GlobalReplace(&xml, R"re(value="[^"]*")re", R"(value="")");
  return xml;
}

// The helpers read the disk anew on each call, so a text needed for a later comparison must be
// kept in a variable before the next operation.
class Graphics : public FiveMAppTest {
 protected:
  std::string xml() { return readFile(tree.gtaSettings()); }
  std::string bak() { return readFile(tree.gtaSettings() + ".dalvobak"); }
  bool hasBak() { return fs::exists(tree.gtaSettings() + ".dalvobak"); }
};

TEST_F(Graphics, InfoOfAMissingAndARealFile) {
  writeFile(tree.ini(), "[Game]\r\nUpdateChannel=Canary\r\n");
  // Comparing the dumped text pins the order of the keys as well as their values, and shows that
  // no "error" key appears on success. The path goes through json's own dump because backslashes
  // in it must be escaped. The channel is reported in lower case although the ini says Canary.
  EXPECT_EQ(nlohmann::ordered_json(fivem->GetGraphicsInfo()).dump(),
            R"({"ok":true,"exists":false,"path":)" + nlohmann::json(tree.gtaSettings()).dump() +
                R"(,"running":false,"preset":"custom","shadowsOff":false,"vsyncOff":false,)"
                R"("textureQuality":0,"channel":"canary"})");

  writeFile(tree.gtaSettings(), gtaSettingsXML("0", "0", "0", "0"));
  running = true;
  GraphicsInfo g = fivem->GetGraphicsInfo();
  EXPECT_TRUE(g.ok && g.exists && g.running && g.shadowsOff && g.vsyncOff);
  EXPECT_EQ(g.preset, "potato");
  EXPECT_EQ(g.textureQuality, 0);

  // The texture value is read up to the first non-digit, so "12abc" gives 12, while the preset
  // check sees the full text and answers custom.
  writeFile(tree.gtaSettings(), gtaSettingsXML("2", "2", "12abc", "1"));
  g = fivem->GetGraphicsInfo();
  EXPECT_EQ(g.preset, "custom");
  EXPECT_EQ(g.textureQuality, 12);
  EXPECT_FALSE(g.shadowsOff || g.vsyncOff);
  EXPECT_EQ(g.channel, "canary");
}

TEST_F(Graphics, InfoReportsAnUnreadableFile) {
  // A directory in the file's place makes a path that is there but cannot be read as a file. That
  // is an error, unlike the missing file above, which is ok with exists false.
  fs::create_directories(tree.gtaSettings());
  GraphicsInfo g = fivem->GetGraphicsInfo();
  EXPECT_FALSE(g.ok);
  EXPECT_FALSE(g.exists);
  EXPECT_FALSE(g.error.empty());
  EXPECT_EQ(g.path, tree.gtaSettings());
  EXPECT_TRUE(nlohmann::ordered_json(g).contains("error"));
}

TEST_F(Graphics, PresetWritesOnlyPresentElementsAndBacksUpOnce) {
  const std::string original = gtaSettingsXML();
  writeFile(tree.gtaSettings(), original);

  // The name is matched in any letter case and shown in capitals in the message.
  SettingsResult r = fivem->ApplyGraphicsPreset("Potato");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.msg, "Preset grafis POTATO diterapkan (backup .dalvobak tersimpan).");
  EXPECT_EQ(bak(), original);
  const std::string now = xml();
  EXPECT_EQ(detectGraphicsPreset(now), "potato");
  EXPECT_EQ(readXMLAttr(now, "CityDensity"), "0.000000");
  EXPECT_EQ(readXMLAttr(now, "Shadow_SoftShadows"), "0");
  EXPECT_EQ(readXMLAttr(now, "DistanceScaling"), std::nullopt);  // never added
  EXPECT_EQ(readXMLAttr(now, "LodScale"), "1.000000");           // not a preset setting
  EXPECT_EQ(skeleton(now), skeleton(original));                  // values changed, nothing else

  r = fivem->ApplyGraphicsPreset("high");
  EXPECT_EQ(r.msg, "Preset grafis HIGH diterapkan (backup .dalvobak tersimpan).");
  const std::string highText = xml();
  // The second HIGH finds every value in place, so it succeeds with another message and leaves the
  // text as it was.
  r = fivem->ApplyGraphicsPreset("high");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.msg, "Preset grafis sudah sesuai.");
  EXPECT_EQ(xml(), highText);
  // Two presets have been written by now, and the backup still holds the text from before the
  // first; a backup per write would have replaced it with the potato values.
  EXPECT_EQ(bak(), original);
}

TEST_F(Graphics, PresetRefusals) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* preset;
    const char* msg;
  };
  const Case cases[] = {
      {"running", [&] { running = true; }, "high",
       "FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah preset grafis."},
      {"unknown preset", [&] {}, "ultra", "preset grafis tidak dikenal"},
      {"no file", [&] { fs::remove(tree.gtaSettings()); }, "high",
       "gta5_settings.xml belum ada. Buka FiveM sekali dulu agar file pengaturan terbentuk."},
  };
  // File and flag are reset for each case, since one setup sets `running` and another removes the
  // file. A refusal must leave no backup behind.
  for (const Case& c : cases) {
    writeFile(tree.gtaSettings(), gtaSettingsXML());
    running = false;
    c.setup();
    SettingsResult r = fivem->ApplyGraphicsPreset(c.preset);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.msg, c.msg) << c.name;
    EXPECT_FALSE(hasBak()) << c.name;
  }
  fs::remove(tree.gtaSettings());
  fs::create_directories(tree.gtaSettings());
  SettingsResult r = fivem->ApplyGraphicsPreset("high");
  EXPECT_FALSE(r.ok);
  // rfind with position 0 tests for a prefix; the rest of the message is the system's error text,
  // which differs by platform.
  EXPECT_EQ(r.msg.rfind("Gagal membaca gta5_settings.xml: ", 0), 0u) << r.msg;
}

// Files before the call, its arguments, and what must be left after it. When shadowAfter is null,
// vsyncAfter is not looked at.
struct TweakCase {
  const char* name;
  std::optional<std::string> xml;  // nullopt: no gta5_settings.xml
  std::optional<std::string> ini;  // nullopt: no CitizenFX.ini
  bool shadowsOff, vsyncOff;
  const char* channel;
  SettingsResult want;
  const char* shadowAfter;  // null: no file afterwards
  const char* vsyncAfter;
  const char* channelAfter;
};

// Test output names a case, never dumps its bytes.
void PrintTo(const TweakCase& c, std::ostream* os) { *os << c.name; }

// Graphics already brings the gtest fixture base, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Tweaks : public Graphics, public ::testing::WithParamInterface<TweakCase> {};

TEST_P(Tweaks, WritesWhatChanged) {
  const TweakCase& c = GetParam();
  if (c.xml) writeFile(tree.gtaSettings(), *c.xml);
  if (c.ini) writeFile(tree.ini(), *c.ini);
  // The channel is checked in every case, even when the call fails or there is no settings file,
  // so a write that should not have happened shows up.
  SettingsResult r = fivem->ApplyGraphicsTweaks(c.shadowsOff, c.vsyncOff, c.channel);
  EXPECT_EQ(r.ok, c.want.ok);
  EXPECT_EQ(r.msg, c.want.msg);
  if (c.shadowAfter) {
    EXPECT_EQ(readXMLAttr(xml(), "ShadowQuality"), c.shadowAfter);
    EXPECT_EQ(readXMLAttr(xml(), "VSync"), c.vsyncAfter);
  } else {
    EXPECT_FALSE(fs::exists(tree.gtaSettings()));
  }
  EXPECT_EQ(readFiveMChannel(tree.app()), c.channelAfter);
}

const std::string kBetaIni = "[Game]\r\nUpdateChannel=beta\r\n";

// A ticked box writes 0 and an unticked one 1, so shadows at 3 with the box unticked drop to 1.
// The message names only the steps that changed something: with the ini at beta, asking for "BETA"
// reports the XML alone. A missing XML file skips that step without an error. A bad channel is
// refused before the XML is touched, which leaves 2 and 1 in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tweaks,
    ::testing::Values(
        TweakCase{"unticked_boxes_write_1",
                  gtaSettingsXML("0", "0", "0", "0"),
                  kBetaIni,
                  false,
                  false,
                  "beta",
                  {true, "Tersimpan: grafis XML."},
                  "1",
                  "1",
                  "beta"},
        TweakCase{"both_steps",
                  gtaSettingsXML("2", "2", "2", "1"),
                  std::nullopt,
                  true,
                  true,
                  " Canary ",
                  {true, "Tersimpan: grafis XML & channel canary."},
                  "0",
                  "0",
                  "canary"},
        TweakCase{"higher_value_becomes_1",
                  gtaSettingsXML("3", "2", "2", "0"),
                  kBetaIni,
                  false,
                  true,
                  "BETA",
                  {true, "Tersimpan: grafis XML."},
                  "1",
                  "0",
                  "beta"},
        TweakCase{"nothing_to_do",
                  gtaSettingsXML("0", "2", "2", "1"),
                  kBetaIni,
                  true,
                  false,
                  "beta",
                  {true, "Tidak ada perubahan."},
                  "0",
                  "1",
                  "beta"},
        TweakCase{"no_xml_only_channel",
                  std::nullopt,
                  std::nullopt,
                  true,
                  true,
                  "beta",
                  {true, "Tersimpan: channel beta."},
                  nullptr,
                  nullptr,
                  "beta"},
        TweakCase{"no_xml_channel_in_place",
                  std::nullopt,
                  kBetaIni,
                  true,
                  true,
                  "beta",
                  {true, "Tidak ada perubahan."},
                  nullptr,
                  nullptr,
                  "beta"},
        TweakCase{"bad_channel",
                  gtaSettingsXML("2", "2", "2", "1"),
                  kBetaIni,
                  true,
                  true,
                  "nightly",
                  {false, "Channel FiveM tidak valid (pilih production, beta, atau canary)."},
                  "2",
                  "1",
                  "beta"}),
    testing::CaseName());

TEST_F(Graphics, TweaksReportASettingsFileThatCannotBeRead) {
  fs::create_directories(tree.gtaSettings());  // there, but no file to read
  writeFile(tree.ini(), kBetaIni);
  // The XML step fails first and ends the call, so the channel stays at beta and does not become
  // canary.
  SettingsResult r = fivem->ApplyGraphicsTweaks(true, true, "canary");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("Gagal membaca gta5_settings.xml: ", 0), 0u) << r.msg;
  EXPECT_EQ(readFiveMChannel(tree.app()), "beta");
}

TEST_F(Graphics, TweaksRefuseWhileFiveMRunsAndSkipTheChannelWithoutAFolder) {
  writeFile(tree.gtaSettings(), gtaSettingsXML("2", "2", "2", "1"));
  running = true;
  SettingsResult r = fivem->ApplyGraphicsTweaks(true, true, "beta");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg, "FiveM sedang terbuka. Tutup FiveM dulu sebelum menyimpan pengaturan grafis.");
  EXPECT_EQ(xml(), gtaSettingsXML("2", "2", "2", "1"));

  running = false;
  // Removing the install folder takes the app folder with it. The channel step is then skipped
  // without an error, and the message mentions the XML only.
  fs::remove_all(tree.install());
  r = fivem->ApplyGraphicsTweaks(true, false, "canary");
  EXPECT_EQ(r.msg, "Tersimpan: grafis XML.");
  EXPECT_EQ(bak(), gtaSettingsXML("2", "2", "2", "1"));

  // The channel cannot be written: the XML is saved, the answer names the channel.
  fs::create_directories(fs::path(tree.app()) / "data");
  // A directory where the ini belongs makes the channel write fail, now that the app folder is
  // back.
  fs::create_directories(tree.ini());
  r = fivem->ApplyGraphicsTweaks(false, false, "beta");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("Gagal mengubah channel FiveM: ", 0), 0u) << r.msg;
  // Shadows went from 0 to 1, which proves that the XML written before the failing channel step is
  // not rolled back.
  EXPECT_EQ(readXMLAttr(xml(), "ShadowQuality"), "1");
}

}  // namespace
}  // namespace dalvo
