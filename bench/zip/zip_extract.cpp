// Writes every entry of a ZIP archive to standard output, in the archive's order, as
// `unzip -p ARCHIVE` does. Usage: zip_extract ARCHIVE
#include <cstdio>
#include <iostream>

#include "common/ZipFile.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zip_extract ARCHIVE\n";
        return 2;
    }
    try
    {
        const TZipFile zip(argv[1]);
        for (std::size_t i = 0; i < zip.Count(); ++i)
        {
            const auto bytes = zip.Extract(i);
            if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
            {
                std::cerr << "zip_extract: cannot write\n";
                return 1;
            }
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    catch (const EZipFileError& e)
    {
        std::cerr << "zip_extract: " << e.what() << "\n";
        return 1;
    }
}
