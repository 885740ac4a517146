#include <cstdio>

#include "download/QbMD5.h"

// md5_file FILE: prints "<32 hex digits>  FILE", or fails when the file cannot be hashed.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: md5_file FILE\n");
        return 2;
    }
    const TFileHash hash = MD5File(argv[1]);
    if (IsZeroHash(hash))
    {
        std::fprintf(stderr, "md5_file: cannot hash %s\n", argv[1]);
        return 1;
    }
    std::printf("%s  %s\n", HashToText(hash).c_str(), argv[1]);
    return 0;
}
