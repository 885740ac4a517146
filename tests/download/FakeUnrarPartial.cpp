// A stand-in for the UnRAR library that lacks one of the functions the program needs
// (RARProcessFileW): such a library must count as not loaded.
extern "C"
{
    void* RAROpenArchive(void*)
    {
        return nullptr;
    }
    void* RAROpenArchiveEx(void*)
    {
        return nullptr;
    }
    int RARCloseArchive(void*)
    {
        return 0;
    }
    int RARReadHeader(void*, void*)
    {
        return 10;
    }
    int RARReadHeaderEx(void*, void*)
    {
        return 10;
    }
    int RARProcessFile(void*, int, char*, char*)
    {
        return 0;
    }
    void RARSetCallback(void*, void*, long)
    {
    }
    void RARSetChangeVolProc(void*, void*)
    {
    }
    void RARSetProcessDataProc(void*, void*)
    {
    }
    void RARSetPassword(void*, char*)
    {
    }
    int RARGetDllVersion()
    {
        return 8;
    }
}
