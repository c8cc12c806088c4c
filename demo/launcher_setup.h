// What the demo's launcher starts with besides FiveM's tree: its config.json
// with the demo's gates, and a link opener (xdg-open first on PATH) that
// records every link it is handed instead of opening it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "demo/folder.h"

namespace dalvo::demo {

Status writeLauncherConfig(const DemoFolder& folder, const std::vector<Gate>& gates);

Status writeLinkRecorder(const DemoFolder& folder);

// The links handed to the opener so far, oldest first.
std::vector<std::string> recordedLinks(const DemoFolder& folder);

}  // namespace dalvo::demo
