#include "core/records.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const SettingsResult& r) {
  j = nlohmann::ordered_json{{"ok", r.ok}, {"msg", r.msg}};
}

}  // namespace dalvo
