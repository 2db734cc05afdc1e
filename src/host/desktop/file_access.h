// The pages' file rule lives in the core (dispatch/file_access.h), where the check of the
// paths pages hand to commands uses it too.
#pragma once

#include "dispatch/file_access.h"
