#pragma once

#include <typeinfo>

// What the throw hook records on each thread at every C++ throw (used by QbExceptionLog).
struct TRawThrow
{
    static constexpr int kMaxFrames = 50;

    bool Valid = false;
    int LastError = 0;
    int ThreadId = 0;
    const std::type_info* Type = nullptr;
    void* Address = nullptr;
    int FrameCount = 0;
    void* Frames[kMaxFrames] = {};
};

// The calling thread's record of its last throw.
const TRawThrow& LastThrowOfThisThread();
