#include "model/StatusFields.h"

namespace StatusFields {

std::array<int64_t, Count> Values(const StatusRecord& record)
{
    std::array<int64_t, Count> values{};
    for (const Field& field : Table)
        values[static_cast<size_t>(field.Position)] = field.ValueIn(record);
    return values;
}

} // namespace StatusFields
