#pragma once

#include <cstddef>
#include <functional>
#include <string>

class TQbThread;

// A handler: a function taking (Sender, Data, Len), named by an identity made of an object
// and a key. Two handlers are the same when object and key match; subscriptions and
// RemoveTasks compare handlers that way. An empty TQbMethod means "no handler".
class TQbMethod final
{
public:
    using Function = std::function<void(TQbThread* sender, const void* data, std::size_t len)>;

    TQbMethod() = default;
    // name is for log lines and must live as long as the program (a literal).
    TQbMethod(const void* object, const void* key, Function function, const char* name = "");

    explicit operator bool() const { return static_cast<bool>(m_function); }
    bool SameAs(const TQbMethod& other) const { return m_object == other.m_object && m_key == other.m_key; }
    const void* Object() const { return m_object; }
    const void* Key() const { return m_key; }
    const char* Name() const { return m_name; }
    // "Name@object" for log lines.
    std::string Text() const;

    void operator()(TQbThread* sender, const void* data, std::size_t len) const { m_function(sender, data, len); }

private:
    const void* m_object = nullptr;
    const void* m_key = nullptr;
    const char* m_name = "";
    Function m_function;
};

namespace QbMethodDetail
{
// One object per handler member function; its address is the handler's key, because
// pointers to member functions can be neither compared across classes nor turned into
// addresses. Not const, so that the linker never folds two of them into one.
template <auto Member>
inline char kKey = 0;

// "TFoo::OnBar" out of the compiler's signature text of Name<&TFoo::OnBar>.
std::string HandlerName(const char* signature);

template <auto Member>
const char* Name()
{
    static const std::string name = HandlerName(__PRETTY_FUNCTION__);
    return name.c_str();
}
} // namespace QbMethodDetail

// The handler object->*Member, e.g. QbMethod<&TFoo::OnBar>(foo).
template <auto Member, class T>
TQbMethod QbMethod(T* object)
{
    return TQbMethod(
        object, &QbMethodDetail::kKey<Member>,
        [object](TQbThread* sender, const void* data, std::size_t len) { (object->*Member)(sender, data, len); },
        QbMethodDetail::Name<Member>());
}
