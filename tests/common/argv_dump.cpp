// A child program for the desktop entry tests: writes its arguments, each followed by a
// zero byte, to the file that ZENLA_ARGV_DUMP names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* file = std::getenv("ZENLA_ARGV_DUMP");
    if (!file)
        return 2;
    const std::string temp = std::string(file) + ".part";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
    std::fclose(out);
    return std::rename(temp.c_str(), file) == 0 ? 0 : 4;
}
