// backend_choice.h - choosing the platform backend when a host starts.
//
// A host that links platform_choice defines the calls of platform.h in its
// own program and passes each on to a backend: the off-screen one until it
// chooses another. The modules it loads later (the driver, the plug-ins)
// call the program's definitions, so they follow the same choice without
// knowing of it.
#pragma once

#include <string>

namespace platform_choice {

// From now on every platform call of the process goes to the X11 backend.
// Call it before any window, context or object is made, and before any
// module is loaded; false, and error says why, when the backend cannot be
// had.
bool useX11(std::string *error);

// Whether the X11 backend has been chosen.
bool usingX11();

} // namespace platform_choice
