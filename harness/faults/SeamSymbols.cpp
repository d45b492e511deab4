// Names every seam function by address, so that this object's undefined symbols are the seam's
// mangled names as this compiler spells them. Interposer.cmake reads them with nm; the object is
// never linked.
#include "platform/Platform.h"

#define NEGAUTH_SEAM_FUNCTION(result, name, parameters, arguments) \
    reinterpret_cast<const void*>(&negauth::platform::name),

extern "C" const void* const negauth_seam_functions[] = {
#include "platform/SeamFunctions.h"
};

#undef NEGAUTH_SEAM_FUNCTION
