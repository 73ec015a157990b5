#pragma once

#include <array>
#include <cstdint>

#include "model/StatusRecord.h"

// The 21 fields of a status record as numbers, in wire order, flags as 0 and 1: the record as a
// row of a table or an array of a message holds it.
namespace StatusFields {

inline constexpr int Count = 21;

std::array<int64_t, Count> Values(const StatusRecord& record);

} // namespace StatusFields
