#include "model/MachineProtocol.h"

namespace MachineProtocol {

std::optional<LastKey> LastKeyFromName(QStringView name)
{
    for (const LastKey key : LastKeys) {
        if (name == Name(key))
            return key;
    }
    return std::nullopt;
}

} // namespace MachineProtocol
