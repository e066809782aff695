// commands.h - the commands of viewport.
#pragma once

#include "options.h"

namespace viewport {

int runRender(const RenderOptions &options);
int runInspect(const InspectOptions &options);
int runView(const RenderOptions &options);

} // namespace viewport
