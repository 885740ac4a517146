// libFuzzer target of the Param reader: any bytes a page can send as a Param. Besides
// crashes and sanitizer reports it checks what the reader promises: what it accepts is
// within the limits, a lenient text rewrites to strict JSON, and reading any key of an
// accepted Param works.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/WebCommands.h"
#include "web/WebParam.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void ReadEverything(const TWebParam& param, int depth)
{
    static const char* const kKeys[] = {"uid",  "uname",  "temp",     "token", "id",    "url",   "name",
                                        "hash", "pageid", "gamename", "title", "info1", "info2", "a"};
    for (const char* key : kKeys)
    {
        (void)param.Text(key);
        const std::int64_t value = param.Int(key);
        Check(!param.IntOutOfRange(key) || value == 0);
        if (depth < kMaxParamDepth)
            if (const auto inner = param.Object(key))
                ReadEverything(*inner, depth + 1);
    }
    (void)ReadLoginCommand(param);
    (void)ReadOpenPageCommand(param);
    (void)ReadGameInfo(param);
    (void)ReadPageCommand(param);
    if (const auto task = ReadGameTaskCommand(param))
        Check(task->Hash.size() == 32 && task->Hash != std::string(32, '0'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rewritten = RewriteLenientJson(text);
    const auto param = TWebParam::Parse(text);
    if (!param)
        return 0;
    Check(Utf16Length(text) <= kMaxWebCallChars);
    if (param->Form() == TWebParam::TForm::kLenient)
    {
        Check(rewritten.has_value());
        const auto again = TWebParam::Parse(*rewritten);
        Check(again && again->Form() == TWebParam::TForm::kStrict);
    }
    ReadEverything(*param, 1);
    return 0;
}
