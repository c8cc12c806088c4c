#include "support/fivem_tree.h"

namespace dalvo::testing {
namespace fs = std::filesystem;

FiveMTree::FiveMTree() {
  fs::create_directories(fs::path(app()) / "data");
  fs::create_directories(fs::path(roaming()) / "CitizenFX");
}

std::string FiveMTree::local() const { return (dir_ / "Local").string(); }
std::string FiveMTree::roaming() const { return (dir_ / "Roaming").string(); }
std::string FiveMTree::install() const { return (fs::path(local()) / "FiveM").string(); }
std::string FiveMTree::app() const { return (fs::path(install()) / "FiveM.app").string(); }
std::string FiveMTree::ini() const { return (fs::path(app()) / "CitizenFX.ini").string(); }
std::string FiveMTree::gtaSettings() const {
  return (fs::path(roaming()) / "CitizenFX" / "gta5_settings.xml").string();
}
std::string FiveMTree::fivemCfg() const {
  return (fs::path(roaming()) / "CitizenFX" / "fivem.cfg").string();
}

std::string FiveMTree::makeFiveMData(const std::string& relative) const {
  fs::path p = dir_ / relative;
  fs::create_directories(p / "data");
  return p.string();
}

std::vector<std::string> FiveMTree::env() const {
  return {"LOCALAPPDATA=" + local(), "APPDATA=" + roaming()};
}

std::string gtaSettingsXML(const std::string& shadow, const std::string& reflection,
                           const std::string& texture, const std::string& vsync) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Settings>\r\n"
      "\t<version value=\"27\" />\r\n"
      "\t<configSource>SMC_AUTO</configSource>\r\n"
      "\t<graphics>\r\n"
      "\t\t<Tessellation value=\"1\" />\r\n"
      "\t\t<LodScale value=\"1.000000\" />\r\n"
      "\t\t<PedLodBias value=\"0.200000\" />\r\n"
      "\t\t<VehicleLodBias value=\"0.000000\" />\r\n"
      "\t\t<ShadowQuality value=\"" +
      shadow +
      "\" />\r\n"
      "\t\t<ReflectionQuality value=\"" +
      reflection +
      "\" />\r\n"
      "\t\t<ReflectionMSAA value=\"0\" />\r\n"
      "\t\t<SSAO value=\"1\" />\r\n"
      "\t\t<AnisotropicFiltering value=\"4\" />\r\n"
      "\t\t<MSAA value=\"0\" />\r\n"
      "\t\t<TextureQuality value=\"" +
      texture +
      "\" />\r\n"
      "\t\t<ParticlesQuality value=\"1\" />\r\n"
      "\t\t<WaterQuality value=\"1\" />\r\n"
      "\t\t<GrassQuality value=\"1\" />\r\n"
      "\t\t<ShaderQuality value=\"1\" />\r\n"
      "\t\t<Shadow_SoftShadows value=\"1\" />\r\n"
      "\t\t<UltraShadows_Enabled value=\"false\" />\r\n"
      "\t\t<Shadow_ParticleShadows value=\"true\" />\r\n"
      "\t\t<Shadow_Distance value=\"1.000000\" />\r\n"
      "\t\t<CityDensity value=\"1.000000\" />\r\n"
      "\t\t<PedVarietyMultiplier value=\"1.000000\" />\r\n"
      "\t\t<VehicleVarietyMultiplier value=\"1.000000\" />\r\n"
      "\t\t<PostFX value=\"1\" />\r\n"
      "\t\t<DoF value=\"false\" />\r\n"
      "\t\t<HdStreamingInFlight value=\"false\" />\r\n"
      "\t\t<MaxLodScale value=\"0.000000\" />\r\n"
      "\t\t<MotionBlurStrength value=\"0.000000\" />\r\n"
      "\t</graphics>\r\n"
      "\t<system>\r\n"
      "\t\t<numBytesPerReplayBlock value=\"9000000\" />\r\n"
      "\t\t<numReplayBlocks value=\"36\" />\r\n"
      "\t\t<maxSizeOfStreamingReplay value=\"1024\" />\r\n"
      "\t\t<maxFileStoreSize value=\"65536\" />\r\n"
      "\t</system>\r\n"
      "\t<audio>\r\n"
      "\t\t<Audio3d value=\"false\" />\r\n"
      "\t</audio>\r\n"
      "\t<video>\r\n"
      "\t\t<AdapterIndex value=\"0\" />\r\n"
      "\t\t<OutputIndex value=\"0\" />\r\n"
      "\t\t<ScreenWidth value=\"1920\" />\r\n"
      "\t\t<ScreenHeight value=\"1080\" />\r\n"
      "\t\t<RefreshRate value=\"60\" />\r\n"
      "\t\t<Windowed value=\"2\" />\r\n"
      "\t\t<VSync value=\"" +
      vsync +
      "\" />\r\n"
      "\t\t<Stereo value=\"0\" />\r\n"
      "\t\t<Convergence value=\"0.100000\" />\r\n"
      "\t\t<Separation value=\"1.000000\" />\r\n"
      "\t\t<PauseOnFocusLoss value=\"1\" />\r\n"
      "\t\t<AspectRatio value=\"0\" />\r\n"
      "\t</video>\r\n"
      "\t<VideoCardDescription>NVIDIA GeForce GTX 1660</VideoCardDescription>\r\n"
      "</Settings>\r\n";
  return x;
}

}  // namespace dalvo::testing
