#pragma once

#include <stdexcept>

// Raised by the schema layer (bad declarations, unknown tables, failed key queries).
class EQbDbException final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
