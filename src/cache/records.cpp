#include "cache/records.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const CacheInfo& v) {
  j = nlohmann::ordered_json{{"ok", v.ok},
                             {"isZip", v.isZip},
                             {"binVersion", v.binVersion},
                             {"exeVersion", v.exeVersion},
                             {"binUrl", v.binUrl},
                             {"exeUrl", v.exeUrl},
                             {"size", v.size},
                             {"updated", v.updated},
                             {"dir", v.dir},
                             {"fivem", v.fivem},
                             {"target", v.target},
                             {"extractUnfinished", v.extractUnfinished}};
  if (!v.error.empty()) j["error"] = v.error;
}

void to_json(nlohmann::ordered_json& j, const DLProgress& v) {
  j = nlohmann::ordered_json{{"state", v.state}, {"downloaded", v.downloaded},
                             {"total", v.total}, {"percent", v.percent},
                             {"speed", v.speed}, {"eta", v.eta},
                             {"path", v.path}};
  if (!v.message.empty()) j["message"] = v.message;
}

void to_json(nlohmann::ordered_json& j, const ExtractProgress& v) {
  j = nlohmann::ordered_json{
      {"state", v.state}, {"done", v.done}, {"total", v.total}, {"percent", v.percent}};
  if (!v.current.empty()) j["current"] = v.current;
  if (!v.message.empty()) j["message"] = v.message;
}

void to_json(nlohmann::ordered_json& j, const ExtractResult& v) {
  j = nlohmann::ordered_json{{"ok", v.ok}, {"msg", v.msg}, {"target", v.target}};
}

void to_json(nlohmann::ordered_json& j, const CacheTarget& v) {
  j = nlohmann::ordered_json{
      {"id", v.id},     {"name", v.name},     {"desc", v.desc},        {"path", v.path},
      {"size", v.size}, {"exists", v.exists}, {"default", v.isDefault}};
}

void to_json(nlohmann::ordered_json& j, const ClearCacheInfo& v) {
  j = nlohmann::ordered_json{{"ok", v.ok},
                             {"fivem", v.fivem},
                             {"running", v.running},
                             {"targets", nlohmann::ordered_json::array()}};
  for (const auto& t : v.targets) j["targets"].push_back(t);
  if (!v.error.empty()) j["error"] = v.error;
}

void to_json(nlohmann::ordered_json& j, const ClearCacheResult& v) {
  j = nlohmann::ordered_json{
      {"ok", v.ok}, {"freed", v.freed}, {"removed", nullptr}, {"msg", v.msg}};
  if (v.removed) j["removed"] = *v.removed;
}

}  // namespace dalvo
