#pragma once

#include <memory>
#include <vector>

#include "data/QbDbTable.h"

// The declared schema, in creation order (QbDbVer is not part of it).
std::vector<std::unique_ptr<TQbDbTable>> DefineScheme();
