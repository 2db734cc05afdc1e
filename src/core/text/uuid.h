// Random version-4 UUIDs in lower-case hyphenated form (file names, record ids).
#pragma once

#include <string>

namespace ravo {
std::string new_uuid_v4();
}
