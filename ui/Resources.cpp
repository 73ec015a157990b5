/*
 * Registers the embedded Qt resources once, however often it is called.
 */
#include "Resources.h"

#include <QtGlobal>

void InitResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}
