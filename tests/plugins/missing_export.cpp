// A module with three of the four plug-in exports: LibVersion is missing.
#include "hostapi/hostapi.h"

HOSTAPI_PLUGIN_EXPORT const char *LibDescription() {
    return "incomplete";
}
HOSTAPI_PLUGIN_EXPORT int LibNumberClasses() {
    return 0;
}
HOSTAPI_PLUGIN_EXPORT ClassDescriptor *LibClassDesc(int) {
    return nullptr;
}
