// The text of orbis-cli show: the systems of a configuration with scheme,
// formula, channels and their parameters, the channel totals and the device
// options, decoded from a workspace that has loaded the image.
#pragma once

#include <string>

#include "model/workspace.h"

namespace orbis::cli {

std::string describeConfiguration(const Workspace& ws);

}  // namespace orbis::cli
