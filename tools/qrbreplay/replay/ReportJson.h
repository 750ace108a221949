// The JSON forms of one cached environment and of the refused lines, as the
// JSON reports give them (CacheReport.h); for the reports of this tool only.
#pragma once

#include <nlohmann/json.hpp>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "qrbreplay/replay/CacheReport.h"

namespace QRB {
namespace Replay {

nlohmann::json envToJson(const QRBEnv& env);
// [{"line", "reason"}, ...].
nlohmann::json refusalsToJson(const Refusals& refusals);

}  // namespace Replay
}  // namespace QRB
