// Every record the core reads or writes keeps its keys in a fixed order.
#pragma once

#include <nlohmann/json.hpp>

namespace ravo {
using Json = nlohmann::ordered_json;
}
