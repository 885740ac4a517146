#pragma once

#include <cstddef>
#include <memory>

#include "common/QbMethod.h"

class TQbObject;

// One call: the handler, the data block handed to it, the object on whose behalf it runs
// and, optionally, a window that must still exist when it runs.
struct TQbExecuteRecord
{
    TQbObject* Owner = nullptr;       // may be null
    std::weak_ptr<const void> Window; // liveness token of a window; empty = none
    TQbMethod Method;
    const void* Data = nullptr;
    std::size_t Len = 0;
};
