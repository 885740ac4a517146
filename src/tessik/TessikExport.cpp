#include <new>

#include "common/IEHelper.h"
#include "tessik/TessikHelper.h"

// The library's only export: a new cleanup object holding one reference.
extern "C" __attribute__((visibility("default"))) std::int32_t TessikCreateHelper(IIEHelper** out)
{
    if (!out)
        return kTessikEPointer;
    *out = nullptr;
    auto* helper = new (std::nothrow) CIEHelper();
    if (!helper)
        return kTessikEFail;
    helper->AddRef();
    *out = helper;
    return kTessikOk;
}
