// The JSON form of one cached environment, as the JSON reports give it
// (CacheReport.h); for the reports of this tool only.
#pragma once

#include <nlohmann/json.hpp>

#include "QRBFunctionalityCore/QRBEnv.h"

namespace QRB {
namespace Replay {

nlohmann::json envToJson(const QRBEnv& env);

}  // namespace Replay
}  // namespace QRB
