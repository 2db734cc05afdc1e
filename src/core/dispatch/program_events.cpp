/*
 * Looks a name up, by exact text, among the program's events.
 */
#include "dispatch/program_events.h"

#include <algorithm>

namespace ravo {

bool is_program_event(std::string_view name) { return std::ranges::find(kProgramEvents, name) != kProgramEvents.end(); }

}  // namespace ravo
