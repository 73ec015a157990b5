#include "collect/TellOnce.h"

bool TellOnce::First(const QString& key, const QString& reason)
{
    const QString kept = key.left(KeptLength);
    const QString why = reason.left(KeptLength);
    const auto told = Told.find(kept);
    if (told != Told.end()) {
        if (*told == why)
            return false;
        *told = why;
        return true;
    }
    if (size_t(Told.size()) >= Capacity)
        return false;
    Told.insert(kept, why);
    return true;
}

void TellOnce::Forget(const QString& key)
{
    Told.remove(key.left(KeptLength));
}
