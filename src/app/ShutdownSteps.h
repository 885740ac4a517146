#pragma once

#include <exception>
#include <functional>
#include <string>

// Runs the steps of an ordered teardown. A step that throws is logged and the steps after
// it still run, so every service is stopped and freed in its order; the first failure is
// raised again by Finish, for the caller to report.
class TShutdownSteps final
{
public:
    explicit TShutdownSteps(std::string owner) : m_owner(std::move(owner)) {}

    // Logs "<owner>: <step>" and runs action.
    void Run(const char* step, const std::function<void()>& action);
    // Throws the first failure of the steps run so far, if any.
    void Finish();

private:
    std::string m_owner;
    std::exception_ptr m_firstFailure;
};
